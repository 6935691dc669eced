#include "platform/console.h"

#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <io.h>
#include <sys/stat.h>

namespace {

UINT g_console_output_cp = 0;
void restore_console_output_cp() { SetConsoleOutputCP(g_console_output_cp); }

}  // namespace

bool stderr_is_terminal() { return _isatty(2) != 0; }

bool stdin_is_directory() {
    struct _stat64 info {};
    return _fstat64(0, &info) == 0 && (info.st_mode & _S_IFDIR) != 0;
}

void write_stderr_now(const char* text) {
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), text, static_cast<DWORD>(std::strlen(text)), &written, nullptr);
}

void use_utf8_console() {
    g_console_output_cp = GetConsoleOutputCP();
    if (g_console_output_cp == 0 || !SetConsoleOutputCP(CP_UTF8)) return;  // no console
    std::atexit(restore_console_output_cp);
}
