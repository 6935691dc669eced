#pragma once
#include <string>

#include "cli/bus_options.h"

// Gives the device a new primary address 1..250; returns the exit status.
int run_set_address(const BusOptions& options, const std::string& secondary, const std::string& address);
