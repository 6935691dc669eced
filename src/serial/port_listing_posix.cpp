// The port listing on Linux: the devices of the port table, the lock a program holds, and the
// names of USB adapters in /dev/serial/by-id.
#include "serial/port_listing.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

#include "serial/port_names.h"

namespace {

namespace fs = std::filesystem;

std::string under_root(const std::string& path, const std::string& root) {
    const std::string dev = "/dev";
    if (root == dev || path.compare(0, dev.size() + 1, dev + "/") != 0) return path;
    return root + path.substr(dev.size());
}

// Opened read-only without waiting for a carrier, and closed at once; a lock taken by another
// program (this one takes it too) means in use.
PortState probe(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return errno == EACCES || errno == EPERM ? PortState::no_permission : PortState::in_use;
    bool locked = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
    ::close(fd);
    return locked ? PortState::in_use : PortState::free;
}

std::string adapter_name(const std::string& device, const std::string& root) {
    std::error_code ec;
    fs::path target = fs::canonical(device, ec);
    if (ec) return "";
    for (const auto& entry : fs::directory_iterator(root + "/serial/by-id", ec)) {
        std::error_code link_ec;
        if (fs::canonical(entry.path(), link_ec) == target && !link_ec) return entry.path().filename().string();
    }
    return "";
}

}  // namespace

std::vector<PortListing> list_ports(const std::string& device_root) {
    std::vector<PortListing> ports;
    for (int n = 1; n <= kPortCount; ++n) {
        std::string device = under_root(port_device_path(n), device_root);
        PortListing gateway;
        if (gateway_listing(n, device, gateway)) {
            ports.push_back(gateway);
            continue;
        }
        std::error_code ec;
        if (device.empty() || !fs::exists(device, ec)) continue;
        // A FIFO or a plain file opens as readily as a free port, and is none.
        if (!fs::is_character_file(device, ec)) {
            ports.push_back({n, device, PortState::not_a_device, ""});
            continue;
        }
        ports.push_back({n, device, probe(device), adapter_name(device, device_root)});
    }
    return ports;
}
