#include "mbus/commissioning/rate_change.h"

#include "mbus/link/baud_rates.h"
#include "platform/kind_table.h"

namespace {

// Indexed by kind: the kind's rates are those of kBaudRates up to this one.
struct KindRates {
    DeviceKind kind;
    int highest;
};
constexpr KindRates kHighestRate[] = {
    {DeviceKind::temperature_converter, 9600},
    {DeviceKind::pulse_converter, 9600},
    {DeviceKind::meter, 38400},
};
static_assert(rows_in_kind_order(kHighestRate, kDeviceKinds), "kHighestRate is indexed by DeviceKind");

// Switches one device and reads it at the new rate, twice, for one lost answer is no failed
// change; failing that, at the old one. A line that
// fails under it leaves line_cause set and the device's rate unknown, unless a readout had
// shown it first.
RateChangeResult change_one(BusLine& line, InventoryDevice& device, int rate) {
    RateChangeResult result;
    result.secondary = device.secondary;
    result.from = device.baud;
    result.to = rate;
    auto setting = run_on_line(line, CommandKind::set_baud_rate, device.secondary, rate);
    if (line_lost(setting->outcome)) {
        result.line_cause = line_cause(*setting);
        return result;
    }
    for (int at : {rate, rate, device.baud}) {
        if (!line_at_rate(line, at)) {
            result.line_cause = rate_loss(at, Phase::changing, 0, 0).cause;
            return result;
        }
        const DeviceAnswer answer = read_by_secondary(line, device.secondary);
        result.line_cause = answer.line_cause;
        if (!answer.answered) {
            if (answer.line_lost) return result;
            continue;
        }
        result.shown_rate = at;
        result.verified = at == rate;
        result.acknowledgement_lost = result.verified && !acknowledged_ok(setting->outcome);
        return result;
    }
    return result;
}

// A change an earlier run sent and did not verify may have been taken: a device already at
// the rate is not switched again.
bool already_at(BusLine& line, const InventoryDevice& device, int rate) {
    if (device.state.empty() || device.pending_baud != rate || !line_at_rate(line, rate)) return false;
    return read_by_secondary(line, device.secondary).answered;
}

}  // namespace

bool kind_supports_rate(DeviceKind kind, int rate) {
    return baud_rate_index(rate) >= 0 && rate <= kHighestRate[static_cast<int>(kind)].highest;
}

std::vector<std::string> devices_refusing_rate(const Inventory& inventory, int rate) {
    std::vector<std::string> refusing;
    for (const InventoryDevice& d : inventory.devices) {
        if (!kind_supports_rate(device_kind(d.secondary), rate)) refusing.push_back(d.secondary);
    }
    return refusing;
}

bool SetRateResult::failed() const {
    return !changes.empty() && !changes.back().verified;
}

SetRateResult set_rate_all(BusLine& line, Inventory& inventory, int rate, const Control& control) {
    SetRateResult result;
    int of = 0;
    for (const InventoryDevice& d : inventory.devices) of += d.baud != rate;
    int step = 0;
    for (InventoryDevice& device : inventory.devices) {
        if (device.baud == rate) continue;
        if (stop_requested(control)) {
            result.aborted = true;
            break;
        }
        const bool earlier = already_at(line, device, rate);
        if (!line_at_rate(line, device.baud)) {
            result.line_lost = rate_loss(device.baud, Phase::changing, step, of);
            break;
        }
        // Recorded before it is sent: a kill before its verification leaves the file true.
        device.state = kInventoryPending;
        device.pending_baud = rate;
        if (!record_inventory(control, inventory)) {
            device.state.clear();
            device.pending_baud = 0;
            result.record_failed = true;
            break;
        }
        Progress p;
        p.phase = Phase::changing;
        p.step = ++step;
        p.of = of;
        p.baud = device.baud;
        p.secondary = device.secondary;
        report(control, p);
        RateChangeResult done = earlier ? RateChangeResult{device.secondary, device.baud, rate, true, false, rate, "", true}
                                        : change_one(line, device, rate);
        const bool lost = !done.line_cause.empty();
        // A change the line cut short is told as the loss, not as a device that failed it.
        const bool judged = !lost || done.shown_rate != 0;
        if (judged) result.changes.push_back(done);
        if (done.shown_rate != 0) {
            settle_inventory_device(device, device.primary, done.shown_rate);
        } else {
            device.state = kInventoryUnknown;
        }
        if (!record_inventory(control, inventory)) result.record_failed = true;
        if (lost) {
            result.line_lost = {true, Phase::changing, step - (judged ? 0 : 1), of, done.line_cause,
                                judged ? "" : device.secondary};
            break;
        }
        if (!done.verified || result.record_failed) break;
    }
    return result;
}
