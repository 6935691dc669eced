// How the search ends: every device of a batch found, the signs that it may have missed one,
// and the bounds that hold whatever the line does; on the virtual clock.
#include <gtest/gtest.h>

#include <algorithm>

#include "command_fixtures.h"
#include "mbus/commands/bus_settings.h"
#include "mbus/commands/search.h"
#include "mbus/commands/search_follower.h"

namespace {

SearchResult search(SimulatedLine& bus, const BusSettings& settings) {
    bus.open();
    auto block = make_block("SLAVE_SEARCH", bus.handle());
    apply_bus_settings(*block, settings);
    run_command(*block);
    return published_search(*block);
}

std::vector<std::string> sorted(std::vector<std::string> list) {
    std::sort(list.begin(), list.end());
    return list;
}

// New meters of one batch: numbers in sequence, equal readings. Their answers to a wildcard
// merge on the wire into a sound frame naming one of them, which its full address confirms.
TEST(SearchEnds, EveryMeterOfABatchIsFoundWhenSiblingsAreProbed) {
    struct Case {
        const char* what;
        std::vector<const char*> ids;
        bool siblings;
        size_t found;
    };
    const Case cases[] = {
        {"two, plain walk", {"21730342", "21730343"}, false, 1},
        {"two", {"21730342", "21730343"}, true, 2},
        {"five", {"21730340", "21730341", "21730342", "21730343", "21730344"}, true, 5},
        {"two across the tens", {"21730349", "21730359"}, true, 2},
        {"a batch beside another meter", {"21730342", "21730343", "55000001"}, true, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        VirtualClock clock;
        SimulatedLine bus;
        std::vector<std::string> expected;
        for (const char* id : c.ids) expected.push_back(std::string(id) + "-PLM-30-0 0");
        for (const char* id : c.ids) bus.add_device(id, 0);
        SearchResult result = search(bus, {.timing = TimingMode::fast, .siblings = c.siblings});
        std::vector<std::string> found = sorted(found_list(result));
        EXPECT_EQ(found.size(), c.found) << ::testing::PrintToString(found);
        if (c.found == c.ids.size()) {
            EXPECT_EQ(found, sorted(expected));
        }
        EXPECT_EQ(result.sibling_probes > 0, c.siblings);
    }
}

}  // namespace

namespace {

// What makes a search say it may be incomplete, and the bounds that end it whatever the line
// does: each case a bus and a fault, the signs counted, the probes within the bound.
TEST(SearchEnds, TheSignsOfAMissedDeviceAndTheBoundsOfTheWalk) {
    struct Case {
        const char* what;
        std::vector<const char*> ids;
        const char* fault;
        int skew_bits;
        size_t found;
        int mute, collided, cut;
        bool hex_seen;
        bool incomplete;
        int most_probes;
        int duplicates = 0;  // -1: not looked at (noise makes header walks name pairs)
    };
    const Case cases[] = {
        {"clean", {"12345671", "12345672", "30000000"}, nullptr, 0, 3, 0, 0, 0, false, false, 200},
        {"a device mute after its selection", {"12345671", "30000000"}, "mute-after-select:device-30000000", 0, 1, 1, 0,
         0, false, true, 1200},
        // Their data requests collide under 1234567F; the letter's number is never probed.
        {"a letter beside a digit", {"12345670", "1234567b"}, nullptr, 0, 1, 0, 1, 0, false, true, 200},
        // No device below the masks: the innermost is told as empty, its merged answers name a letter.
        {"two letters", {"1234567a", "1234567b"}, nullptr, 0, 0, 0, 0, 0, true, true, 200},
        // Each pair of one address is walked over its header bytes; the line's noise makes
        // every answer a collision, and the header walks stop at their bound.
        {"a duplicated address", {"12345678", "70000001"}, "duplicate:device-12345678", 0, 1, 0, 0, 0, false, false,
         1300, 1},
        {"noise in every answer", {"12345678", "23456789", "34567890", "45678901", "56789012", "67890123"}, "noise:1",
         0, 0, 0, 0, 2, false, true, 6000, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        VirtualClock clock;
        SimulatedLine bus;
        bus.bus.skew_bits = c.skew_bits;
        uint8_t primary = 1;
        for (const char* id : c.ids) bus.add_device(id, primary++);
        if (c.fault) {
            std::string error;
            ASSERT_TRUE(sim_add_fault(bus.bus, c.fault, error)) << error;
        }
        SearchResult result = search(bus, {});
        EXPECT_EQ(found_list(result).size(), c.found) << ::testing::PrintToString(found_list(result));
        EXPECT_EQ(result.mute_count, c.mute);
        EXPECT_EQ(result.collided_count, c.collided);
        EXPECT_EQ(result.branches_cut > 0, c.cut > 0) << result.branches_cut;
        EXPECT_EQ(result.hex_digits_seen != 0, c.hex_seen);
        EXPECT_EQ(search_verdict(CommandKind::search, result).incomplete, c.incomplete);
        EXPECT_LE(result.probes, c.most_probes);
        if (c.duplicates >= 0) {
            EXPECT_EQ(result.duplicate_count, c.duplicates);
        }
    }
}

}  // namespace

namespace {

// The faults that kept a walk going for ever: answers in chunks or late on the wire, a
// duplicated address. Each walk now ends within its bounds, on six devices.
TEST(SearchEnds, EveryWalkEndsWithinItsBoundsWhateverTheLineDoes) {
    struct Case {
        const char* what;
        const char* fault;
        BusSettings settings;
        int most_probes;
        bool incomplete;  // the walk says it may have missed devices
        bool cut;         // ... because it was cut at its bounds
        int duplicates;
    };
    // Late answers are caught before the next request and taken as signs of loss, so that walk
    // ends by its looks at the end rather than at its bounds.
    const Case cases[] = {
        {"chunked answers, fast", "chunked:1", {.timing = TimingMode::fast}, 5000, true, true, -1},
        {"late answers, three repeats", "late:1", {.timing = TimingMode::fast, .retries = 3}, 5000, true, false, -1},
        {"a duplicated address, fast", "duplicate:device-23456789", {.timing = TimingMode::fast}, 1500, false, false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        VirtualClock clock;
        SimulatedLine bus;
        bus.bus.wire_time = true;
        uint8_t primary = 1;
        for (const char* id : {"12345678", "23456789", "34567890", "45678901", "56789012", "67890123"}) {
            bus.add_device(id, primary++);
        }
        std::string error;
        ASSERT_TRUE(sim_add_fault(bus.bus, c.fault, error)) << error;
        SearchResult result = search(bus, c.settings);
        EXPECT_LE(result.probes, c.most_probes);
        EXPECT_EQ(search_verdict(CommandKind::search, result).incomplete, c.incomplete);
        EXPECT_EQ(result.branches_cut > 0, c.cut);
        if (c.duplicates >= 0) {
            EXPECT_EQ(result.duplicate_count, c.duplicates);
            EXPECT_EQ(result.found_count, 5);
        }
    }
}

}  // namespace
