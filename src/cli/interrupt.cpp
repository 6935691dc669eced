#include "cli/interrupt.h"

#include <csignal>
#include <cstring>

#ifndef _WIN32
#include <unistd.h>
#endif

#include "mbus/commands/command_block.h"

namespace {

volatile std::sig_atomic_t g_interrupted = 0;
const char* g_message = "";

void on_interrupt(int) {
    g_interrupted = 1;
    abort_requested = 1;  // lock-free atomic: safe here
#ifndef _WIN32
    ssize_t ignored = ::write(STDERR_FILENO, g_message, std::strlen(g_message));
    (void)ignored;
#endif
}

}  // namespace

void install_interrupt_handler(const char* message) {
    g_interrupted = 0;
    g_message = message ? message : "";
#ifdef _WIN32
    std::signal(SIGINT, on_interrupt);  // reset to the default on delivery
#else
    struct sigaction action {};
    action.sa_handler = on_interrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND;  // the second Ctrl-C ends the tool
    sigaction(SIGINT, &action, nullptr);
#endif
}

void remove_interrupt_handler() { std::signal(SIGINT, SIG_DFL); }

bool interrupted() { return g_interrupted != 0; }
