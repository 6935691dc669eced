#pragma once
// Ctrl-C for the bus commands: the first one asks the running command to end as soon as it
// may (a search after its current probe, the other commands when done) and the tool then
// exits with 130; a second one ends the tool at once.
#include "mbus/commands/stop_token.h"

// message: written to stderr at the first Ctrl-C. terminate: SIGTERM asks the same, for a
// command that runs as a service.
void install_interrupt_handler(const char* message, bool terminate = false);
void remove_interrupt_handler();
bool interrupted();
// The stop of the tool's one run, which the handler requests: hand it to the run. A new
// handler starts it unrequested.
const StopToken* interrupt_stop_token();

inline constexpr int kExitInterrupted = 130;
inline constexpr int kExitTerminated = 143;
// kExitTerminated after SIGTERM, else kExitInterrupted.
int interrupted_exit_status();

// A write past the process's file size limit (ulimit -f) fails with its reason, so that the
// command says so and ends, instead of being killed by SIGXFSZ without a word.
void let_writes_fail_past_the_size_limit();
