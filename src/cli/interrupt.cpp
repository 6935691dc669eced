#include "cli/interrupt.h"

#include <csignal>

#include "cli/interrupt_internal.h"
#include "platform/console.h"

namespace {

volatile std::sig_atomic_t g_interrupted = 0;  // the signal that came, 0 for none
const char* g_message = "";
bool g_terminate = false;
StopToken g_stop;

}  // namespace

void on_interrupt(int signal_number) {
    g_interrupted = signal_number;
    g_stop.request();  // lock-free atomic: safe here
    write_stderr_now(g_message);
}

void install_interrupt_handler(const char* message, bool terminate) {
    g_interrupted = 0;
    g_stop.reset();
    g_message = message ? message : "";
    g_terminate = terminate;
    install_system_interrupt_handler(terminate);
}

void remove_interrupt_handler() {
    remove_system_interrupt_handler(g_terminate);
    g_terminate = false;
}

bool interrupted() { return g_interrupted != 0; }

const StopToken* interrupt_stop_token() { return &g_stop; }

int interrupted_exit_status() { return g_interrupted == SIGTERM ? kExitTerminated : kExitInterrupted; }
