// COM1 to COM9 by their plain names; from COM10 on Windows needs the device namespace.
#include "serial/port_ranges.h"

namespace {

constexpr PortRange kDefaultPorts[] = {
    {1, 9, "COM", 1},
    {10, 32, "\\\\.\\COM", 10},
};

}  // namespace

std::span<const PortRange> default_port_ranges() { return kDefaultPorts; }
