// The port listing on Windows: the ports the system registers in the key SERIALCOMM under
// HARDWARE\DEVICEMAP (value name: the driver's device, such as \Device\VCP0; data: "COM3"),
// and any other port whose name opens. Each is opened and closed at once; a port that another
// program holds refuses with "access denied".
#include "serial/port_listing.h"

#include <windows.h>

#include <cwchar>
#include <map>

#include "platform/wide_text.h"
#include "serial/port_names.h"

namespace {

// Port number -> the driver's device name, for COM1..COM32.
std::map<int, std::string> registered_ports() {
    std::map<int, std::string> ports;
    HKEY key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key) != ERROR_SUCCESS)
        return ports;
    for (DWORD i = 0;; ++i) {
        wchar_t name[256], data[64];
        DWORD name_size = 256, data_size = sizeof data - sizeof(wchar_t), type = 0;
        LONG rc = RegEnumValueW(key, i, name, &name_size, nullptr, &type, reinterpret_cast<BYTE*>(data), &data_size);
        if (rc == ERROR_NO_MORE_ITEMS) break;
        if (rc != ERROR_SUCCESS || type != REG_SZ) continue;
        data[data_size / sizeof(wchar_t)] = L'\0';
        int number = 0;
        if (std::swscanf(data, L"COM%d", &number) == 1 && number >= 1 && number <= kPortCount)
            ports[number] = wide_to_utf8(name, static_cast<int>(name_size));
    }
    RegCloseKey(key);
    return ports;
}

}  // namespace

std::vector<PortListing> list_ports(const std::string&) {
    const std::map<int, std::string> registered = registered_ports();
    std::vector<PortListing> ports;
    for (int n = 1; n <= kPortCount; ++n) {
        std::string device = port_device_path(n);
        if (device.empty()) continue;
        PortListing gateway;
        if (gateway_listing(n, device, gateway)) {
            ports.push_back(gateway);
            continue;
        }
        auto known = registered.find(n);
        std::string adapter = known != registered.end() ? known->second : std::string();
        HANDLE h = CreateFileW(utf8_to_wide(device.c_str()).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                               OPEN_EXISTING, 0, nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            CloseHandle(h);
            ports.push_back({n, device, PortState::free, adapter});
            continue;
        }
        DWORD error = GetLastError();
        if (error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION || known != registered.end()) {
            ports.push_back({n, device, PortState::in_use, adapter});
        }
    }
    return ports;
}
