#include <windows.h>

#include <csignal>

#include "cli/interrupt.h"
#include "cli/interrupt.h"
#include "cli/interrupt_internal.h"

namespace {

// Windows calls this on a thread of its own. The first Ctrl-C or Ctrl-Break is ours; at the
// second the default handler ends the tool.
BOOL WINAPI on_console_event(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
    if (interrupted()) {
        std::signal(SIGINT, SIG_DFL);  // the C library's handler passes it on as well
        return FALSE;
    }
    on_interrupt(SIGINT);
    return TRUE;
}

}  // namespace

void install_system_interrupt_handler(bool terminate) {
    std::signal(SIGINT, on_interrupt);  // raise(SIGINT) within the program; reset on delivery
    if (terminate) std::signal(SIGTERM, on_interrupt);
    SetConsoleCtrlHandler(on_console_event, TRUE);  // called before the C library's handler
}

void remove_system_interrupt_handler(bool terminate) {
    SetConsoleCtrlHandler(on_console_event, FALSE);
    std::signal(SIGINT, SIG_DFL);
    if (terminate) std::signal(SIGTERM, SIG_DFL);
}

void let_writes_fail_past_the_size_limit() {}  // Windows has no such signal
