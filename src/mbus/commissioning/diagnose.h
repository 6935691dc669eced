#pragma once
// A short battery on a live bus: listen to the idle line, then read each device a few times by
// its primary and by its secondary address in fast timing, measuring when its answers begin;
// a device that stays silent is looked for with the longest wait and at the other rates. The
// counts go through the same rules as the stored ones (health_rules.h).
#include <vector>

#include "mbus/commissioning/bus_line.h"
#include "mbus/commissioning/bus_reading.h"
#include "mbus/commissioning/health_rules.h"

struct DiagnoseOptions {
    int reads = 3;         // by each address
    int listen_ms = 1000;  // on the idle line before the first request
};

struct DiagnoseResult {
    LineHealth health;
    HealthReport report;  // over health
    bool stopped = false;
    bool line_lost = false;
};

// devices: primary >= 0 is also read by primary address, even when shared (that is what shows
// it); baud 0 is the line's. The result's report points into its own health: keep it whole.
void diagnose_bus(BusLine& line, const std::vector<BusDevice>& devices, const DiagnoseOptions& options,
                  const Control& control, DiagnoseResult& result);
