#pragma once
// What a program says about itself: its name for usage and error lines, and the version.
#include <string>

// The file name of argv[0] without its folders ("tarvo-cli", not "build/plain/src/tarvo-cli");
// fallback when argv[0] is missing or empty.
std::string program_file_name(const char* argv0, const char* fallback);

// The project's version, as the build states it once ("1.0.0").
const char* program_version();

// "NAME VERSION", the line --version prints.
std::string version_line(const std::string& name);
