#pragma once
#include "cli/bus_options.h"

// Sends the connection test and prints the response; returns the exit status.
int run_hallo(const BusOptions& options);
