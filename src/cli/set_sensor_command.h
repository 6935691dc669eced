#pragma once
#include <string>

#include "cli/bus_options.h"

// Sets the temperature converter's sensor type, by code 0..11 or by its text; returns the
// exit status.
int run_set_sensor(const BusOptions& options, const std::string& secondary, const std::string& sensor);
