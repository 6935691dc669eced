#include "platform/program.h"

#ifndef TARVO_VERSION
#error "TARVO_VERSION comes from the project's version in CMakeLists.txt"
#endif

std::string program_file_name(const char* argv0, const char* fallback) {
    std::string path = argv0 ? argv0 : "";
    std::size_t slash = path.find_last_of("/\\");
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    return name.empty() ? fallback : name;
}

const char* program_version() { return TARVO_VERSION; }

std::string version_line(const std::string& name) { return name + " " + program_version(); }
