#pragma once
// Command launches, the worker thread that runs a command, and the busy state.
#include <cstdint>

#include "mbus/commands/command_block.h"

void launch_connection_test();
void launch_slave_search();
// The scan of primary addresses 0..250 into the same list, with the same abort.
void launch_primary_scan();
// False when no device is selected or a command runs: nothing is started. Every launch starts
// nothing while a command runs.
bool launch_readout();
// The block of the last command of that kind; read it only while no command runs.
const CommandBlock& last_command_block(CommandKind kind);
void launch_set_baudrate(int32_t rate);
void launch_set_primary_address(int32_t address);
void launch_set_temperature_offset(int32_t tenths);
void launch_set_sensor_type(int32_t code);
void request_search_abort();
// The stop that request_search_abort requests: the running search's or scan's.
const StopToken& search_stop_token();
// A bus job beyond the command table (the commissioning runs) through the same one gate: the
// command controls disabled while job(context) runs on a worker thread. False when a command
// runs: nothing is started, and prepare is not called. prepare(context) runs once the gate is
// passed, before the job: the place to change what a running job may read.
bool launch_job(void (*job)(void* context), void* context, void (*prepare)(void* context) = nullptr);

// Enables (1) or disables (0) every command control of the main window and the panels.
// Any thread.
void set_command_controls_enabled(int enabled);
// The worker's routine for one command.
int command_thread(CommandBlock* block);

// Worker threads started and not yet ended. While one lives, the program ends by std::_Exit.
int workers_alive();

// What a worker runs on its block; nullptr gives run_command. Tests put a stand-in here.
using CommandRunner = void (*)(CommandBlock& block);
void set_command_runner(CommandRunner runner);
