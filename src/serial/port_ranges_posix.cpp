// On Linux: on-board UARTs first, then USB adapters, then CDC-ACM devices.
#include "serial/port_ranges.h"

namespace {

constexpr PortRange kDefaultPorts[] = {
    {1, 8, "/dev/ttyS", 0},
    {9, 24, "/dev/ttyUSB", 0},
    {25, 32, "/dev/ttyACM", 0},
};

}  // namespace

std::span<const PortRange> default_port_ranges() { return kDefaultPorts; }
