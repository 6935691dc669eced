#include "mbus/commands/device_kind.h"

#include "mbus/commands/command_block.h"
#include "platform/kind_table.h"

namespace {

struct KindRow {
    DeviceKind kind;
    const char* marker;  // in the secondary address; nullptr: the kind of every other device
    const char* name;
    bool converter_settings;
};
// Indexed by kind; the markers are tried in this order, so "PLM-30" wins over "PLM-10".
constexpr KindRow kKinds[] = {
    {DeviceKind::temperature_converter, "PLM-30", "temperature-converter", true},
    {DeviceKind::pulse_converter, "PLM-10", "pulse-converter", false},
    {DeviceKind::meter, nullptr, "meter", false},
};

static_assert(rows_in_kind_order(kKinds, kDeviceKinds), "kKinds is indexed by DeviceKind");
static_assert(kKinds[kDeviceKinds - 1].marker == nullptr, "the last kind takes every other device");

const KindRow& row_of(DeviceKind kind) { return kKinds[static_cast<int>(kind)]; }

}  // namespace

DeviceKind device_kind(std::string_view secondary_address) {
    for (const KindRow& k : kKinds) {
        if (!k.marker || secondary_address.find(k.marker) != std::string_view::npos) return k.kind;
    }
    return DeviceKind::meter;
}

DeviceKind device_kind(const ReadoutResult& readout) { return device_kind(readout.header.secondary_address.view()); }

const char* device_kind_name(DeviceKind kind) { return row_of(kind).name; }

std::optional<DeviceKind> device_kind_named(std::string_view name) {
    for (const KindRow& k : kKinds) {
        if (name == k.name) return k.kind;
    }
    return std::nullopt;
}

bool has_converter_settings(DeviceKind kind) { return row_of(kind).converter_settings; }
