// The one recogniser of what a device is, from its secondary address or its own readout.
#include <gtest/gtest.h>

#include "mbus/commands/command_block.h"
#include "mbus/commands/device_kind.h"

namespace {

TEST(DeviceKind, FromTheSecondaryAddress) {
    struct Case {
        const char* secondary;
        DeviceKind kind;
    };
    const Case cases[] = {
        {"12345678-PLM-30-2", DeviceKind::temperature_converter},
        {"12345678-PLM-10-2", DeviceKind::pulse_converter},
        {"12345678-ABC-30-2", DeviceKind::meter},
        {"12345678-plm-30-2", DeviceKind::meter},  // exact bytes
        {"12345678-PLM-10-30", DeviceKind::pulse_converter},
        {"PLM-10 PLM-30", DeviceKind::temperature_converter},  // the temperature converter first
        {"", DeviceKind::meter},
    };
    for (const Case& c : cases) EXPECT_EQ(device_kind(c.secondary), c.kind) << c.secondary;
}

TEST(DeviceKind, FromTheDevicesOwnReadout) {
    ReadoutResult readout{};
    EXPECT_EQ(device_kind(readout), DeviceKind::meter);  // no valid telegram
    readout.header.secondary_address.set("21040117-PLM-30-0");
    EXPECT_EQ(device_kind(readout), DeviceKind::temperature_converter);
}

// The names are stored in inventory files: each reads back as its kind, nothing else reads.
TEST(DeviceKind, NamesAreStableAndReadBack) {
    struct Case {
        DeviceKind kind;
        const char* name;
        bool converter_settings;
    };
    const Case cases[] = {
        {DeviceKind::temperature_converter, "temperature-converter", true},
        {DeviceKind::pulse_converter, "pulse-converter", false},
        {DeviceKind::meter, "meter", false},
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(device_kind_name(c.kind), c.name);
        EXPECT_EQ(device_kind_named(c.name), c.kind);
        EXPECT_EQ(has_converter_settings(c.kind), c.converter_settings) << c.name;
    }
    for (const char* other : {"", "Meter", "meter ", "Z/U-Zizizezuv"}) {
        EXPECT_FALSE(device_kind_named(other).has_value()) << other;
    }
}

}  // namespace
