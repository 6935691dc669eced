#include "cli/interrupt.h"

#include <csignal>

#include "cli/interrupt_internal.h"
#include "mbus/commands/command_block.h"
#include "platform/console.h"

namespace {

volatile std::sig_atomic_t g_interrupted = 0;
const char* g_message = "";

}  // namespace

void on_interrupt(int) {
    g_interrupted = 1;
    abort_requested = 1;  // lock-free atomic: safe here
    write_stderr_now(g_message);
}

void install_interrupt_handler(const char* message) {
    g_interrupted = 0;
    g_message = message ? message : "";
    install_system_interrupt_handler();
}

void remove_interrupt_handler() { remove_system_interrupt_handler(); }

bool interrupted() { return g_interrupted != 0; }
