#pragma once
#include <string>

#include "cli/bus_options.h"
#include "cli/device_argument.h"

// Sets the temperature converter's sensor type, by code 0..11 or by its text; returns the
// exit status.
int run_set_sensor(const BusOptions& options, const DeviceArgument& argument, const std::string& sensor);
