#include "mbus/commands/executor_state.h"

void run_readout(CommandBlock&, ExecutorState&) {}
