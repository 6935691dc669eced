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

// Switches one device and reads it at the new rate; failing that, at the old one.
RateChangeResult change_one(BusLine& line, InventoryDevice& device, int rate) {
    RateChangeResult result{device.secondary, device.baud, rate};
    auto setting = run_on_line(line, CommandKind::set_baud_rate, device.secondary, rate);
    for (int at : {rate, device.baud}) {
        if (!line_at_rate(line, at)) return result;
        if (!read_by_secondary(line, device.secondary).answered) continue;
        result.shown_rate = at;
        result.verified = at == rate;
        result.acknowledgement_lost = result.verified && !(setting->response == "OK");
        return result;
    }
    return result;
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
        if (!line_at_rate(line, device.baud)) {
            result.line_lost = true;
            break;
        }
        Progress p;
        p.phase = Phase::changing;
        p.step = ++step;
        p.of = of;
        p.baud = device.baud;
        p.secondary = device.secondary;
        report(control, p);
        RateChangeResult done = change_one(line, device, rate);
        result.changes.push_back(done);
        if (!line.port) result.line_lost = true;
        if (done.shown_rate != 0 && done.shown_rate != device.baud) {
            device.baud = done.shown_rate;
            if (control.inventory_changed) control.inventory_changed(control.context, inventory);
        }
        if (!done.verified) break;
    }
    return result;
}
