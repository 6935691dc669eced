// The port listing on Windows: each COM name opened and closed at once. A port that another
// program holds refuses with "access denied".
#include "serial/port_listing.h"

#include <windows.h>

#include "serial/port_names.h"

std::vector<PortListing> list_ports(const std::string&) {
    std::vector<PortListing> ports;
    for (int n = 1; n <= kPortCount; ++n) {
        std::string device = port_device_path(n);
        if (device.empty()) continue;
        HANDLE h = CreateFileA(device.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            CloseHandle(h);
            ports.push_back({n, device, PortState::free, ""});
            continue;
        }
        DWORD error = GetLastError();
        if (error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION) {
            ports.push_back({n, device, PortState::in_use, ""});
        }
    }
    return ports;
}
