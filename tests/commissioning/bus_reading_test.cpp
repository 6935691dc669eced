// What a whole-bus reading says of a readout that did not read the device whole, from the
// answer that ended it, and which devices it reads by primary address.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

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

}  // namespace
