#pragma once
#include <string>

#include "cli/bus_options.h"

// Switches the device to another bus rate; returns the exit status. Tarvo.ini is left alone.
int run_set_baud(const BusOptions& options, const std::string& secondary, const std::string& rate);
