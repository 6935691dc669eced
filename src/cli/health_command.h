#pragma once
// tarvo-cli health: the line's counters that read-bus or tarvo-reader stored, per device and for
// each bus, with the verdicts of the health rules judged bus by bus.
#include <ostream>
#include <string>

struct HealthOptions {
    std::string file;
    std::string meter;  // only this meter's verdict (the rules still weigh every device)
    std::string since;   // only passes that began at or after this UTC date or time
    std::string bus;     // only this bus (tarvo-reader's name, or read-bus's port); "" for all
    bool json = false;
};

// 0 when every verdict is ok, 1 when one names a fault or the file cannot be read, 2 for
// options that name nothing or where this build has no SQLite.
int run_health(const HealthOptions& options, std::ostream& out, std::ostream& err);
