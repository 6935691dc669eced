#include <csignal>

#include "cli/interrupt_internal.h"

void install_system_interrupt_handler() {
    struct sigaction action {};
    action.sa_handler = on_interrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND;  // the second Ctrl-C ends the tool
    sigaction(SIGINT, &action, nullptr);
}

void remove_system_interrupt_handler() { std::signal(SIGINT, SIG_DFL); }
