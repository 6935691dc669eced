// What a whole-bus reading says of a readout that did not read the device whole, from the
// answer that ended it, and which devices it reads by primary address.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "commissioning_bus.h"
#include "mbus/commissioning/bus_reading.h"
#include "test_support.h"

namespace {

TEST(BusReading, AFailedReadoutIsNamedByTheAnswerThatEndedIt) {
    struct Case {
        const char* name;
        std::string refused_hex;
        int telegrams_before;
        const char* expected;
    };
    const std::string sound = to_hex(long_frame_around(hex("08 05 72 78 56 34 12 32 50 01 04 2A 00 00 00 04 13 65 00 00 00")));
    std::string bad_checksum = sound;
    bad_checksum[bad_checksum.size() - 4] = bad_checksum[bad_checksum.size() - 4] == '0' ? '1' : '0';
    const Case cases[] = {
        {"silence", "", 0, "no answer"},
        {"silence after a telegram", "", 1, "data telegram 2: no answer"},
        {"two answers at once", bad_checksum, 0, "collision or noise: checksum wrong"},
        {"a lone acknowledgement", "E5", 0, "collision or noise: no data telegram header"},
        {"no frame at all", "01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10 11 12 13 14 15 16", 0,
         "collision or noise: no data telegram header"},
        {"application error", to_hex(long_frame_around(hex("08 05 70 08"))), 0,
         "application error 8: application too busy for handling readout request"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = std::make_unique<ReadoutResult>();
        const Bytes refused = hex(c.refused_hex);
        result->refused.length = static_cast<int32_t>(refused.size());
        std::copy(refused.begin(), refused.end(), result->refused.bytes);
        ReadoutOutcome outcome;
        outcome.telegrams = c.telegrams_before;
        EXPECT_EQ(readout_failure_text(*result, outcome), c.expected);
    }
    ReadoutOutcome whole;
    whole.valid = true;
    EXPECT_EQ(readout_failure_text(*std::make_unique<ReadoutResult>(), whole), "");
}

TEST(BusReading, PrimaryAddressesAreUsedOnlyWhereTheyNameOneDevice) {
    std::vector<BusDevice> devices = {
        {"11111111-AAA-1-7", 0, 2400, ""},  {"22222222-AAA-1-7", 5, 2400, ""}, {"33333333-AAA-1-7", 5, 2400, ""},
        {"44444444-AAA-1-7", 251, 2400, ""}, {"55555555-AAA-1-7", 250, 2400, ""}, {"66666666-AAA-1-7", -1, 2400, ""},
    };
    choose_addressing(devices);
    std::vector<int> chosen;
    for (const BusDevice& d : devices) chosen.push_back(d.primary);
    EXPECT_EQ(chosen, (std::vector<int>{0, -1, -1, -1, 250, -1}));
}

// Two meters exchanged on the bus: each listed address answers with the other's data, which
// is never handed over as the listed meter's.
TEST(BusReading, AnotherDeviceAtTheListedPrimaryIsNotReadAsTheListedOne) {
    CommissioningBus bus(3, 0, {2400});
    bus.bus.devices[0].primary = 2;
    bus.bus.devices[1].primary = 1;
    bus.bus.devices[2].primary = 3;
    BusLine line = bus.line(2400);
    BusReadingPlan plan;
    plan.devices = {{bus.secondary(0), 1, 2400, ""}, {bus.secondary(1), 2, 2400, ""}, {bus.secondary(2), 3, 2400, ""}};
    struct Seen {
        std::string failure, answered_by;
        bool records;
    };
    std::vector<Seen> seen;
    BusReadingHooks hooks;
    hooks.context = &seen;
    hooks.device_read = [](void* context, const DeviceReading& r) {
        static_cast<std::vector<Seen>*>(context)->push_back({r.failure, r.answered_by, r.result != nullptr});
        return true;
    };
    const BusReadingOutcome outcome = read_bus(line, plan, hooks);
    EXPECT_EQ(outcome.read, 1);
    EXPECT_EQ(outcome.failed, 2);
    EXPECT_FALSE(outcome.every_device_read());
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].failure, "another device answers at primary 1 (" + bus.secondary(1) + ")");
    EXPECT_EQ(seen[0].answered_by, bus.secondary(1));
    EXPECT_EQ(seen[1].failure, "another device answers at primary 2 (" + bus.secondary(0) + ")");
    EXPECT_FALSE(seen[0].records || seen[1].records);
    EXPECT_EQ(seen[2].failure, "");
    EXPECT_TRUE(seen[2].records);
}

// A device whose rate change was sent but not verified may answer at either rate: silent at
// its listed rate, it is read at the rate sent to it, and a failure names both.
TEST(BusReading, ADeviceSilentAtItsRateIsReadAtTheRateAChangeSentIt) {
    struct Case {
        const char* name;
        int pending;         // the rate the inventory says was sent; 0: none
        int read_at;         // the rate of the reading handed over
        const char* failure;
    };
    const Case cases[] = {
        {"it took the change", 9600, 9600, ""},
        {"no change was sent", 0, 2400, "no answer"},
        {"silent at both", 4800, 2400, "no answer at 2400 bit/s nor at 4800 bit/s, the rate sent to it"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CommissioningBus bus(1, 1, {9600});
        BusLine line = bus.line(2400);
        BusReadingPlan plan;
        plan.passes = 1;
        plan.devices = {{bus.secondary(0), 1, 2400, "", 0, c.pending}};
        std::vector<DeviceReading> seen;
        BusReadingHooks hooks;
        hooks.context = &seen;
        hooks.device_read = [](void* context, const DeviceReading& r) {
            static_cast<std::vector<DeviceReading>*>(context)->push_back(r);
            return true;
        };
        const BusReadingOutcome outcome = read_bus(line, plan, hooks);
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].baud, c.read_at);
        EXPECT_EQ(seen[0].failure, c.failure);
        EXPECT_EQ(outcome.read, c.failure[0] == '\0' ? 1 : 0);
        EXPECT_FALSE(outcome.line_lost);
    }
}

}  // namespace
