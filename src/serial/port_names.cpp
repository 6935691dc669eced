// The port table: the system's default devices (port_ranges_*.cpp), then the settings file.
#include "serial/port_names.h"

#include <cstdio>

#include "platform/profile.h"
#include "serial/port_ranges.h"

namespace {

// The defaults as texts, built once: callers keep the pointer.
struct DefaultTable {
    char paths[kPortCount][24];
    DefaultTable() {
        for (const PortRange& range : default_port_ranges())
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
