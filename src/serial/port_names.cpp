// The port table. On Linux: on-board UARTs first, then USB adapters, then CDC-ACM devices.
#include "serial/port_names.h"

#include <cstdio>

#include "platform/profile.h"

namespace {

struct PortRange {
    int first;  // port numbers of the range
    int last;
    const char* prefix;  // device path without its number
    int first_index;     // the number in the path of the range's first port
};
#ifdef _WIN32
constexpr PortRange kDefaultPorts[] = {
    {1, 9, "COM", 1},
    {10, 32, "\\\\.\\COM", 10},
};
#else
constexpr PortRange kDefaultPorts[] = {
    {1, 8, "/dev/ttyS", 0},
    {9, 24, "/dev/ttyUSB", 0},
    {25, 32, "/dev/ttyACM", 0},
};
#endif

// The defaults as texts, built once: callers keep the pointer.
struct DefaultTable {
    char paths[kPortCount][24];
    DefaultTable() {
        for (const PortRange& range : kDefaultPorts)
            for (int n = range.first; n <= range.last; ++n)
                std::snprintf(paths[n - 1], sizeof paths[n - 1], "%s%d", range.prefix,
                              range.first_index + n - range.first);
    }
};

}  // namespace

const char* default_port_device(int port_number) {
    static const DefaultTable table;
    if (port_number < 1 || port_number > kPortCount) return "";
    return table.paths[port_number - 1];
}

std::string port_device_path(int port_number) {
    const char* fallback = default_port_device(port_number);
    if (!*fallback) return std::string();
    char key[8];
    std::snprintf(key, sizeof key, "COM%d", port_number);
    std::string path = profile_read_string(kSettingsFile, "PORTS", key, fallback);
    // An empty override names no device; the default is the better guess.
    return path.empty() ? std::string(fallback) : path;
}
