#pragma once
// The default devices of the port numbers, one table per system. Not part of the serial
// interface.
#include <span>

struct PortRange {
    int first;  // port numbers of the range
    int last;
    const char* prefix;  // device path without its number
    int first_index;     // the number in the path of the range's first port
};
// Ranges in order, together 1..kPortCount.
std::span<const PortRange> default_port_ranges();
