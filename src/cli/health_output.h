#pragma once
// How tarvo-cli health and diagnose print a health report: per device and for the bus, the
// verdict with its cause and the counters, as text or one JSON document (docs/json.md).
#include <ostream>
#include <string>
#include <vector>

#include "mbus/commissioning/health_rules.h"

struct HealthPrinting {
    bool json = false;
    std::string device;  // only this device (UTF-8 secondary address); "" for all
    int passes = -1;     // health: the passes counted; -1 where none are meant (diagnose)
};

// One bus's report: diagnose of the live bus.
void print_health(const HealthReport& report, const LineHealth& health, const HealthPrinting& printing,
                  std::ostream& out);
// 0 when every verdict printed is ok, 1 when one names a fault (the bus's count only for all).
int health_status(const HealthReport& report, const HealthPrinting& printing);

// health of a store: a section per bus, each judged by itself.
struct BusHealthSection {
    std::string name;
    int passes = 0;
    const LineHealth* health = nullptr;
    HealthReport report;
};
void print_bus_health(const std::vector<BusHealthSection>& sections, const HealthPrinting& printing, std::ostream& out);
