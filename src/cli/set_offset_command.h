#pragma once
#include <string>

#include "cli/bus_options.h"
#include "cli/device_argument.h"

// Sets the temperature converter's offset, given in degrees Celsius as the offset panel reads
// it ("-1.2"); returns the exit status.
int run_set_offset(const BusOptions& options, const DeviceArgument& argument, const std::string& degrees);
