#include "mbus/commands/executor_state.h"

void run_slave_search(CommandBlock&, ExecutorState&) {}
