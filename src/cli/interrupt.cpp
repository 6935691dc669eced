#include "cli/interrupt.h"

#include <csignal>
#include <cstring>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

#include "mbus/commands/command_block.h"

namespace {

volatile std::sig_atomic_t g_interrupted = 0;
const char* g_message = "";

void write_message() {
#ifdef _WIN32
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), g_message, static_cast<DWORD>(std::strlen(g_message)), &written,
              nullptr);
#else
    ssize_t ignored = ::write(STDERR_FILENO, g_message, std::strlen(g_message));
    (void)ignored;
#endif
}

void on_interrupt(int) {
    g_interrupted = 1;
    abort_requested = 1;  // lock-free atomic: safe here
    write_message();
}

#ifdef _WIN32
// Windows calls this on a thread of its own. The first Ctrl-C or Ctrl-Break is ours; at the
// second the default handler ends the tool.
BOOL WINAPI on_console_event(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
    if (g_interrupted) {
        std::signal(SIGINT, SIG_DFL);  // the C library's handler passes it on as well
        return FALSE;
    }
    on_interrupt(SIGINT);
    return TRUE;
}
#endif

}  // namespace

void install_interrupt_handler(const char* message) {
    g_interrupted = 0;
    g_message = message ? message : "";
#ifdef _WIN32
    std::signal(SIGINT, on_interrupt);  // raise(SIGINT) within the program; reset on delivery
    SetConsoleCtrlHandler(on_console_event, TRUE);  // called before the C library's handler
#else
    struct sigaction action {};
    action.sa_handler = on_interrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND;  // the second Ctrl-C ends the tool
    sigaction(SIGINT, &action, nullptr);
#endif
}

void remove_interrupt_handler() {
#ifdef _WIN32
    SetConsoleCtrlHandler(on_console_event, FALSE);
#endif
    std::signal(SIGINT, SIG_DFL);
}

bool interrupted() { return g_interrupted != 0; }
