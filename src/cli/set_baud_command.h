#pragma once
#include <string>

#include "cli/bus_options.h"
#include "cli/device_argument.h"

// Switches the device to another bus rate; returns the exit status. Tarvo.ini is left alone.
int run_set_baud(const BusOptions& options, const DeviceArgument& argument, const std::string& rate);
