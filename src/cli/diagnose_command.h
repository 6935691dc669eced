#pragma once
// tarvo-cli diagnose: the short battery of the line's health on a live bus (diagnose.h), the
// devices from an inventory or from a search at the line's rate, with the same verdicts as
// health; an answer wait learned for a slow meter is written to the inventory.
#include <CLI/CLI.hpp>

#include "cli/bus_options.h"
#include "mbus/commissioning/bus_line.h"

struct DiagnoseCommandOptions {
    std::string inventory;  // the devices, and where a learned answer wait goes
    int reads = 3;
    double listen_s = 1.0;
    bool json = false;
};

// 0 when every verdict is ok, 1 when one names a fault or the bus could not be used, 2 for a
// refused inventory.
int run_diagnose(BusOptions& bus, const DiagnoseCommandOptions& options);
// The same on a line already open, for the tests.
int diagnose_on(BusLine& line, const DiagnoseCommandOptions& options, std::ostream& out, std::ostream& err,
                bool terminal = false);
