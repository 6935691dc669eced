#include "platform/console.h"

#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

bool stderr_is_terminal() { return ::isatty(STDERR_FILENO) != 0; }

bool stdin_is_directory() {
    struct stat info {};
    return ::fstat(STDIN_FILENO, &info) == 0 && S_ISDIR(info.st_mode);
}

void write_stderr_now(const char* text) {
    ssize_t ignored = ::write(STDERR_FILENO, text, std::strlen(text));
    (void)ignored;
}

void use_utf8_console() {}
