#include "mbus/commands/executor_state.h"

void run_set_primary_address(CommandBlock&, ExecutorState&) {}
void run_set_baud_rate(CommandBlock&, ExecutorState&) {}
void run_set_temperature_offset(CommandBlock&, ExecutorState&) {}
void run_set_sensor_type(CommandBlock&, ExecutorState&) {}
