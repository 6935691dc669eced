#pragma once
#include "cli/bus_options.h"

#include <ostream>

// Sends the connection test on an open line and prints the response, for "Unknown" with the
// bytes that came; returns the exit status.
int hallo_on(SerialHandle port, int baud, std::ostream& out, const BusSettings& settings = {});
// The same on the line the options name.
int run_hallo(const BusOptions& options);
