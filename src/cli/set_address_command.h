#pragma once
#include <string>

#include "cli/bus_options.h"
#include "cli/device_argument.h"

// Gives the device a new primary address 1..250; returns the exit status.
int run_set_address(const BusOptions& options, const DeviceArgument& argument, const std::string& address);
