#pragma once
// Between the interrupt handling and the system's way of delivering Ctrl-C.
#include <csignal>

// The first Ctrl-C: asks the command to stop and says so.
void on_interrupt(int signal_number);
// The system's part: on_interrupt for the first Ctrl-C, the default for the second;
// terminate: SIGTERM to on_interrupt as well.
void install_system_interrupt_handler(bool terminate);
void remove_system_interrupt_handler(bool terminate);
