#include <csignal>

#include "cli/interrupt.h"
#include "cli/interrupt_internal.h"

void install_system_interrupt_handler(bool terminate) {
    struct sigaction action {};
    action.sa_handler = on_interrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND;  // the second Ctrl-C ends the tool
    sigaction(SIGINT, &action, nullptr);
    if (terminate) sigaction(SIGTERM, &action, nullptr);
}

void remove_system_interrupt_handler(bool terminate) {
    std::signal(SIGINT, SIG_DFL);
    if (terminate) std::signal(SIGTERM, SIG_DFL);
}

void let_writes_fail_past_the_size_limit() { std::signal(SIGXFSZ, SIG_IGN); }
