#pragma once
// Runs a program of the build as a user would from a shell, and keeps what it printed.
#include <string>
#include <vector>

struct ProgramRun {
    int status = -1;   // exit status; -1 when it did not end normally
    std::string out;
    std::string err;
    std::string first_out_line() const;
    std::string first_err_line() const;
};

// args[0] is the program's path. env: "NAME=value" entries set, "NAME" entries removed.
ProgramRun run_program(const std::string& dir, const std::vector<std::string>& args,
                       const std::vector<std::string>& env = {});

// The programs of this build.
std::string built_program(const char* name);
