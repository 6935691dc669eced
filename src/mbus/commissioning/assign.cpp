#include "mbus/commissioning/assign.h"

#include <algorithm>
#include <map>

#include "mbus/commands/parameter_input.h"

namespace {

bool contains(const std::vector<int>& list, int value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

std::vector<int> plan_rates(const AssignPlan& plan) {
    std::vector<int> rates;
    for (const PlannedChange& c : plan.changes) rates.push_back(c.baud);
    return distinct_rates(rates);
}

// The first address of the plan not yet probed, or -1.
int next_unprobed(const AssignPlan& plan, const std::vector<int>& probed) {
    for (const PlannedChange& c : plan.changes) {
        if (!contains(probed, c.new_primary)) return c.new_primary;
    }
    return -1;
}

// Whether something answers on the address at any of the rates.
bool address_answers(BusLine& line, int address, const std::vector<int>& rates, ProbeResult& result,
                     const Control& control, int step, int of) {
    for (int rate : rates) {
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
            result.taken.push_back({address, rate, answer.secondary});
            return true;
        }
    }
    return false;
}

// Sets the device's address; verified when a readout at the new address shows it there. A
// line that fails under it leaves line_cause set and the device's address unknown, unless the
// readout had shown it first.
ChangeResult change_one(BusLine& line, const PlannedChange& change) {
    ChangeResult result;
    result.change = change;
    auto setting = run_on_line(line, CommandKind::set_primary_address, change.secondary, change.new_primary);
    if (line_lost(setting->outcome)) {
        result.line_cause = line_cause(*setting);
        return result;
    }
    DeviceAnswer at_new = read_by_primary(line, change.new_primary);
    result.line_cause = at_new.line_cause;
    if (at_new.answered && at_new.secondary == change.secondary && at_new.primary == change.new_primary) {
        result.verified = true;
        result.acknowledgement_lost = !acknowledged_ok(setting->outcome);
        result.shown_primary = change.new_primary;
        return result;
    }
    if (at_new.line_lost) return result;
    // Not shown at the new address: what the device shows now keeps the inventory true.
    DeviceAnswer now = read_by_secondary(line, change.secondary);
    result.line_cause = now.line_cause;
    if (now.answered) result.shown_primary = now.primary;
    return result;
}

}  // namespace

AssignPlan plan_assignment(const Inventory& inventory, int first, bool keep_unique, const std::vector<int>& taken) {
    AssignPlan plan;
    std::map<int, int> holders;
    for (const InventoryDevice& d : inventory.devices) ++holders[d.primary];
    auto keeps = [&](const InventoryDevice& d) {
        return keep_unique && holders[d.primary] == 1 && d.primary >= kMinPrimaryAddress &&
               d.primary <= kMaxPrimaryAddress && !contains(taken, d.primary);
    };
    for (const InventoryDevice& d : inventory.devices) {
        if (keeps(d)) plan.kept.push_back(d.primary);
    }
    int next = std::max(first, kMinPrimaryAddress);
    for (const InventoryDevice& d : inventory.devices) {
        if (keeps(d)) continue;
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

ProbeResult probe_plan(BusLine& line, const Inventory& inventory, int first, bool keep_unique, AssignPlan& plan,
                       const Control& control) {
    ProbeResult result;
    std::vector<int> probed, taken;
    for (int address = next_unprobed(plan, probed); address >= 0; address = next_unprobed(plan, probed)) {
        if (stop_requested(control)) {
            result.aborted = true;
            return result;
        }
        probed.push_back(address);
        const int of = static_cast<int>(plan.changes.size());
        if (!address_answers(line, address, plan_rates(plan), result, control, static_cast<int>(probed.size()), of)) {
            if (result.line_lost) return result;
            continue;
        }
        taken.push_back(address);
        plan = plan_assignment(inventory, first, keep_unique, taken);
    }
    return result;
}

bool AssignResult::all_verified() const {
    if (aborted || line_lost) return false;
    return std::all_of(changes.begin(), changes.end(), [](const ChangeResult& c) { return c.verified; });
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
        // A readout showed where the device is now, verified or not: the file follows it.
        InventoryDevice* device = find_inventory_device(inventory, change.secondary);
        if (device && done.shown_primary >= 0 && device->primary != done.shown_primary) {
            device->primary = done.shown_primary;
            if (control.inventory_changed) control.inventory_changed(control.context, inventory);
        }
        if (lost) {
            result.line_lost = {true, Phase::changing, k + (judged ? 1 : 0), of, done.line_cause,
                                judged ? "" : change.secondary};
            break;
        }
    }
    return result;
}
