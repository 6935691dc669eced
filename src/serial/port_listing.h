#pragma once
// Which of the ports COM1..COM32 exist on this computer, and whether they can be opened now.
#include <string>
#include <vector>

// gateway: the port table names a TCP gateway, which is not connected to for the listing;
// not_a_device: the path exists but is no character device (a plain file, a folder, a FIFO).
enum class PortState { free, in_use, no_permission, gateway, not_a_device };

struct PortListing {
    int number = 0;            // 1..32
    std::string device;        // the device the port table names
    PortState state = PortState::free;
    std::string adapter;       // USB adapters: the name the system gives it (by-id), else empty
};

// The ports whose device exists, in port order. device_root stands for "/dev" in the device
// paths (tests give a folder of their own); ports the settings file points elsewhere are
// looked at where it points. Nothing is written to a port: each is opened and closed at once.
std::vector<PortListing> list_ports(const std::string& device_root = "/dev");

// "free", "in use", "no permission", "gateway", "not a serial device".
const char* port_state_text(PortState state);
// The listing of a port whose table entry is a gateway ("tcp:HOST:PORT"); false for any other.
bool gateway_listing(int number, const std::string& device, PortListing& listing);
