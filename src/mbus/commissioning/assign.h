#pragma once
// The bulk assignment of primary addresses: a plan first, the addresses to hand out probed,
// then one device at a time set by secondary selection and verified by a readout at its new
// primary address.
#include <string>
#include <vector>

#include "mbus/commissioning/bus_line.h"
#include "mbus/commissioning/inventory.h"

struct PlannedChange {
    std::string secondary;
    int baud = 0;
    int old_primary = 0;
    int new_primary = 0;
};

struct AssignPlan {
    std::vector<PlannedChange> changes;  // in the inventory's order
    std::vector<int> kept;               // addresses devices keep, never handed out
    std::vector<std::string> unplaced;   // no free address was left for these
};

// Every device a unique address from first upward (1..250), skipping kept and taken
// addresses. keep_unique: a device whose address is 1..250 and held by no other device keeps
// it. A device that would get the address it has is left out of the changes.
AssignPlan plan_assignment(const Inventory& inventory, int first, bool keep_unique,
                           const std::vector<int>& taken = {});

// An address that something answers on, with who answered ("" when the answer was garbled).
struct TakenAddress {
    int address = 0;
    int baud = 0;
    std::string secondary;
};
// A listed device found at an address the inventory did not give it.
struct OwnAddress {
    TakenAddress found;
    int listed_primary = 0;  // what the inventory said
};
struct ProbeResult {
    std::vector<TakenAddress> taken;  // by unlisted devices, or garbled
    std::vector<OwnAddress> own;      // the inventory corrected to them
    bool aborted = false;
    bool record_failed = false;  // a correction could not be written: nothing was changed
    LineLoss line_lost;
};
// Reads each address the plan hands out or keeps, at each rate the inventory, the plan or the
// factory may have (2400 and 9600), twice before it counts as silent. An address an unlisted
// device answers on is never given; one a listed device answers on is its own, and the
// inventory is corrected to it (recorded through control). The plan is made again after
// either until every new address is silent.
ProbeResult probe_plan(BusLine& line, Inventory& inventory, int first, bool keep_unique, AssignPlan& plan,
                       const Control& control);

struct ChangeResult {
    PlannedChange change;
    bool verified = false;
    bool acknowledgement_lost = false;  // verified all the same by the readout
    int shown_primary = -1;             // what the device shows after a failed change; -1 unknown
    std::string line_cause;             // the line failed under the change: nothing is known
};
struct AssignResult {
    std::vector<ChangeResult> changes;  // those made or tried, in order, up to a lost line
    bool aborted = false;
    // The file could not record a change (or the one about to be made): the run ended there.
    bool record_failed = false;
    LineLoss line_lost;
    bool all_verified() const;
    // The devices a change was sent to, verified or not.
    std::vector<std::string> changed() const;
};
// Makes the changes one device at a time; the inventory follows what each device shows, and
// control.inventory_changed is called before each change (the device marked pending) and
// after it (settled where a readout showed it, else marked unknown). A failed write ends
// the run.
AssignResult run_assignment(BusLine& line, Inventory& inventory, const AssignPlan& plan, const Control& control);
