#pragma once
// The standard streams and the console, as each system has them.

// True when standard error is a terminal (progress lines go there only then).
bool stderr_is_terminal();
// True when standard input is a folder (`tarvo-cli decode < folder`), which POSIX opens.
bool stdin_is_directory();
// Writes text to standard error at once, unbuffered; safe in a signal handler.
void write_stderr_now(const char* text);
// The program writes UTF-8: a Windows console shows it as such while the program runs (its
// code page comes back at exit). Elsewhere nothing to do.
void use_utf8_console();
