#pragma once
// The bulk rate change: one device at a time, each verified at the new rate before the next.
#include <string>
#include <vector>

#include "mbus/commands/device_kind.h"
#include "mbus/commissioning/bus_line.h"
#include "mbus/commissioning/inventory.h"

// The rates a device of this kind can be switched to: the maker's converters the six the
// window's baud list always offers, 300 to 9600; other meters all eight.
bool kind_supports_rate(DeviceKind kind, int rate);

struct RateChangeResult {
    std::string secondary;
    int from = 0;
    int to = 0;
    bool verified = false;
    bool acknowledgement_lost = false;
    int shown_rate = 0;  // where a readout found the device after a failed change; 0 nowhere
    std::string line_cause;  // the line failed under the change: nothing is known
    bool already = false;    // found at the rate before anything was sent (an earlier run's change)
};
struct SetRateResult {
    std::vector<RateChangeResult> changes;  // up to a lost line
    bool aborted = false;
    bool record_failed = false;  // the file could not record a change: the run ended there
    LineLoss line_lost;
    bool failed() const;  // a change could not be verified: the run stopped there
};

// Devices the rate does not suit, by the rule above; nothing is sent when there are any.
std::vector<std::string> devices_refusing_rate(const Inventory& inventory, int rate);

// Switches every device of the inventory that is not at rate yet. A failure stops the run;
// the inventory follows every device that a readout found.
SetRateResult set_rate_all(BusLine& line, Inventory& inventory, int rate, const Control& control);
