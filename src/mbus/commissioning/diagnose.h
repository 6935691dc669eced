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

// After reads in which nothing came: the line let fall quiet (the latest answer looked for),
// and whether what came meanwhile began an answer. On a quiet line it takes kPatientQuietMs.
inline constexpr int kPatientQuietMs = 1500;
enum class LateHeard { nothing, answer, noise };
LateHeard listen_for_late_answer(BusLine& line);

// A device that lost answers, or whose answers came late, once more with the longest wait, the
// line let fall quiet first: its answer time is then measured into watch, however slow.
void read_patiently(BusLine& line, const BusDevice& d, HealthWatch& watch);

// devices: primary >= 0 is also read by primary address, even when shared (that is what shows
// it); baud 0 is the line's. The result's report points into its own health: keep it whole.
void diagnose_bus(BusLine& line, const std::vector<BusDevice>& devices, const DiagnoseOptions& options,
                  const Control& control, DiagnoseResult& result);
