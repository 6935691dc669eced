#pragma once
#include <ostream>
#include <string>

// Lists the ports COM1..COM32 whose device exists: one line each (name, device, state, USB
// adapter), or one JSON array. Exit status 0 when at least one exists, else 1.
// device_root stands for /dev (tests).
int ports_on(const std::string& device_root, bool json, std::ostream& out, std::ostream& err);
int run_ports(bool json);
