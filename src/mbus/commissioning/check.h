#pragma once
// The check: the bus against an inventory, every expected device selected by its secondary
// address at its rate and read once.
#include <string>
#include <vector>

#include "mbus/commissioning/bus_line.h"
#include "mbus/commissioning/inventory.h"

enum class CheckStatus {
    present,     // at its rate, with its primary address
    moved,       // at its rate, with another primary address
    other_rate,  // answers only at another rate
    missing,     // answers at none of the rates
    unexpected,  // found by a search, not in the inventory
    not_checked, // the run was stopped before this device
};
// "present", "moved", "other rate", "missing", "unexpected", "not checked".
const char* check_status_name(CheckStatus status);

struct CheckEntry {
    std::string secondary;
    CheckStatus status = CheckStatus::not_checked;
    int expected_primary = -1;  // -1 for an unexpected device
    int expected_baud = 0;
    int answer_wait_ms = 0;  // the inventory's, for this device alone
    int primary = -1;  // as found; -1 when it did not answer
    int baud = 0;      // the rate it answered at; 0 when it did not
};

struct CheckResult {
    std::vector<CheckEntry> entries;  // the inventory's devices in its order, then the unexpected
    bool aborted = false;
    LineLoss line_lost;  // nothing after it is judged: a device not reached is "not checked"
    // True when the bus is exactly as expected: every device present, nothing unexpected, and
    // the run went to its end.
    bool exact() const;
};

// search: also a secondary search at every rate of the inventory, so that devices the file
// lacks are listed as unexpected.
CheckResult check_bus(BusLine& line, const Inventory& expected, bool search, const Control& control);

// The rates a check or a survey of the inventory visits: its surveyed rates and its devices'.
std::vector<int> inventory_rates(const Inventory& inventory);
