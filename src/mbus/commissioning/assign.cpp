#include "mbus/commissioning/assign.h"

#include <algorithm>
#include <map>

#include "mbus/commands/parameter_input.h"
#include "mbus/commissioning/check.h"

namespace {

// Looks at each address to hand out, at every rate, before it counts as free.
constexpr int kProbeLooks = 2;

bool contains(const std::vector<int>& list, int value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

// Every rate a device may hold an address at: the plan's, the inventory's and its survey's,
// and the two rates devices leave the factory at, since an unlisted holder may be at either.
std::vector<int> probe_rates(const AssignPlan& plan, const Inventory& inventory) {
    std::vector<int> rates = inventory_rates(inventory);
    for (const PlannedChange& c : plan.changes) rates.push_back(c.baud);
    rates.push_back(2400);
    rates.push_back(9600);
    return distinct_rates(rates);
}

// The first address of the plan not yet probed, or -1: those handed out, then those kept,
// since a kept address an unlisted device also holds is no device's alone.
int next_unprobed(const AssignPlan& plan, const std::vector<int>& probed) {
    for (const PlannedChange& c : plan.changes) {
        if (!contains(probed, c.new_primary)) return c.new_primary;
    }
    for (int kept : plan.kept) {
        if (!contains(probed, kept)) return kept;
    }
    return -1;
}

// One look at the address at one rate; true when something answered.
bool address_answers_at(BusLine& line, int address, int rate, ProbeResult& result, const Control& control, int step,
                        int of, TakenAddress& holder) {
    if (!line_at_rate(line, rate)) {
        result.line_lost = rate_loss(rate, Phase::probing, step - 1, of);
        return false;
    }
    Progress p;
    p.phase = Phase::probing;
    p.step = step;
    p.of = of;
    p.baud = rate;
    p.address = address;
    report(control, p);
    DeviceAnswer answer = read_by_primary(line, address);
    if (answer.line_lost) {
        // Bytes cut short by the failure say nothing of the address.
        result.line_lost = {true, Phase::probing, step - 1, of, answer.line_cause, ""};
        return false;
    }
    if (answer.answered || answer.heard) {
        holder = {address, rate, answer.secondary};
        return true;
    }
    return false;
}

// Whether something answers on the address at any of the rates. A lost answer would hand out
// an address that is held: each rate is asked twice before the address counts as free.
bool address_answers(BusLine& line, int address, const std::vector<int>& rates, ProbeResult& result,
                     const Control& control, int step, int of, TakenAddress& holder) {
    for (int look = 0; look < kProbeLooks; ++look) {
        for (int rate : rates) {
            if (look > 0 && stop_requested(control)) return false;
            if (address_answers_at(line, address, rate, result, control, step, of, holder)) return true;
            if (result.line_lost) return false;
        }
    }
    return false;
}

// Sets the device's address; verified when a readout at the new address shows it there, asked
// twice, or when its answer to its secondary address shows the new one. A line that fails
// under it leaves line_cause set and the device's address unknown, unless a readout had shown
// it first.
ChangeResult change_one(BusLine& line, const PlannedChange& change) {
    ChangeResult result;
    result.change = change;
    auto setting = run_on_line(line, CommandKind::set_primary_address, change.secondary, change.new_primary);
    if (line_lost(setting->outcome)) {
        result.line_cause = line_cause(*setting);
        return result;
    }
    auto verify = [&](int primary) {
        result.verified = true;
        result.acknowledgement_lost = !acknowledged_ok(setting->outcome);
        result.shown_primary = primary;
    };
    for (int look = 0; look < 2; ++look) {
        DeviceAnswer at_new = read_by_primary(line, change.new_primary);
        result.line_cause = at_new.line_cause;
        if (at_new.answered && at_new.secondary == change.secondary && at_new.primary == change.new_primary) {
            verify(change.new_primary);
            return result;
        }
        if (at_new.line_lost) return result;
        if (at_new.answered) break;  // another device, or the address not yet taken: no repeat mends it
    }
    // Not shown at the new address: what the device shows now keeps the inventory true.
    DeviceAnswer now = read_by_secondary(line, change.secondary);
    result.line_cause = now.line_cause;
    if (now.answered && now.primary == change.new_primary) {
        verify(change.new_primary);
    } else if (now.answered) {
        result.shown_primary = now.primary;
    }
    return result;
}

}  // namespace

AssignPlan plan_assignment(const Inventory& inventory, int first, bool keep_unique, const std::vector<int>& taken) {
    AssignPlan plan;
    std::map<int, int> holders;
    for (const InventoryDevice& d : inventory.devices) ++holders[d.primary];
    // A device the bus did not show alone keeps what the file says, and no address is planned
    // around it: it may hold none of those.
    auto keeps = [&](const InventoryDevice& d) {
        return keep_unique && holders[d.primary] == 1 && d.primary >= kMinPrimaryAddress &&
               d.primary <= kMaxPrimaryAddress && !contains(taken, d.primary);
    };
    for (const InventoryDevice& d : inventory.devices) {
        if (keeps(d)) plan.kept.push_back(d.primary);
    }
    int next = std::max(first, kMinPrimaryAddress);
    for (const InventoryDevice& d : inventory.devices) {
        if (keeps(d) || !inventory_device_assignable(d)) continue;
        while (next <= kMaxPrimaryAddress && (contains(plan.kept, next) || contains(taken, next))) ++next;
        if (next > kMaxPrimaryAddress) {
            plan.unplaced.push_back(d.secondary);
            continue;
        }
        if (d.primary != next) plan.changes.push_back({d.secondary, d.baud, d.primary, next});
        ++next;
    }
    return plan;
}

ProbeResult probe_plan(BusLine& line, Inventory& inventory, int first, bool keep_unique, AssignPlan& plan,
                       const Control& control) {
    ProbeResult result;
    std::vector<int> probed, taken;
    const std::vector<int> rates = probe_rates(plan, inventory);
    for (int address = next_unprobed(plan, probed); address >= 0; address = next_unprobed(plan, probed)) {
        if (stop_requested(control)) {
            result.aborted = true;
            return result;
        }
        probed.push_back(address);
        const int of = static_cast<int>(plan.changes.size() + plan.kept.size());
        TakenAddress holder;
        if (!address_answers(line, address, rates, result, control, static_cast<int>(probed.size()), of, holder)) {
            if (result.line_lost) return result;
            continue;
        }
        // A listed device answering is at its own address (an earlier run moved it, or its
        // change was not verified): the file learns it, and the plan counts it as its own.
        InventoryDevice* own = holder.secondary.empty() ? nullptr : find_inventory_device(inventory, holder.secondary);
        if (own) {
            if (own->primary == address && own->baud == holder.baud && own->state.empty()) continue;
            result.own.push_back({holder, own->primary});
            settle_inventory_device(*own, address, holder.baud);
            if (!record_inventory(control, inventory)) {
                result.record_failed = true;
                return result;
            }
        } else {
            result.taken.push_back(holder);
            taken.push_back(address);
        }
        plan = plan_assignment(inventory, first, keep_unique, taken);
    }
    return result;
}

bool AssignResult::all_verified() const {
    if (aborted || line_lost || record_failed) return false;
    return std::all_of(changes.begin(), changes.end(), [](const ChangeResult& c) { return c.verified; });
}

std::vector<std::string> AssignResult::changed() const {
    std::vector<std::string> devices;
    for (const ChangeResult& c : changes) devices.push_back(c.change.secondary);
    if (!line_lost.unsure.empty()) devices.push_back(line_lost.unsure);
    return devices;
}

AssignResult run_assignment(BusLine& line, Inventory& inventory, const AssignPlan& plan, const Control& control) {
    AssignResult result;
    const int of = static_cast<int>(plan.changes.size());
    for (int k = 0; k < of; ++k) {
        const PlannedChange& change = plan.changes[k];
        if (stop_requested(control)) {
            result.aborted = true;
            break;
        }
        if (!line_at_rate(line, change.baud)) {
            result.line_lost = rate_loss(change.baud, Phase::changing, k, of);
            break;
        }
        InventoryDevice* device = find_inventory_device(inventory, change.secondary);
        // The file says what is about to be sent before it is, so that a kill between the change
        // and its verification leaves it true: the device is at one of the two addresses.
        if (device) {
            device->state = kInventoryPending;
            device->pending_primary = change.new_primary;
            if (!record_inventory(control, inventory)) {
                device->state.clear();
                device->pending_primary = -1;
                result.record_failed = true;
                break;
            }
        }
        Progress p;
        p.phase = Phase::changing;
        p.step = k + 1;
        p.of = of;
        p.baud = change.baud;
        p.secondary = change.secondary;
        p.address = change.new_primary;
        report(control, p);
        ChangeResult done = change_one(line, change);
        const bool lost = !done.line_cause.empty();
        // A change the line cut short is told as the loss, not as a device that failed it.
        const bool judged = !lost || done.shown_primary >= 0;
        if (judged) result.changes.push_back(done);
        // A readout showed where the device is now, verified or not: the file follows it. A
        // device that showed nothing is marked unknown, at its old or its new address.
        if (device) {
            if (done.shown_primary >= 0) {
                settle_inventory_device(*device, done.shown_primary, device->baud);
            } else {
                device->state = kInventoryUnknown;
            }
            if (!record_inventory(control, inventory)) result.record_failed = true;
        }
        if (lost) {
            result.line_lost = {true, Phase::changing, k + (judged ? 1 : 0), of, done.line_cause,
                                judged ? "" : change.secondary};
            break;
        }
        if (result.record_failed) break;
    }
    return result;
}
