// How the search ends: every device of a batch found, the signs that it may have missed one,
// and the bounds that hold whatever the line does; on the virtual clock.
#include <gtest/gtest.h>

#include <algorithm>

#include "command_fixtures.h"
#include "mbus/commands/bus_settings.h"
#include "mbus/commands/search.h"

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
