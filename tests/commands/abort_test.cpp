// An abort during a bus walk (the search by secondary address, the primary scan): the step
// under way ends and is published, and what was found stays.
#include <gtest/gtest.h>

#include <functional>

#include "command_fixtures.h"
#include "mbus/commands/primary_scan.h"

namespace {

TEST(BusWalkAbort, TheStepUnderWayEndsAndTheHitsStay) {
    struct Case {
        const char* what;
        std::vector<std::pair<const char*, int>> devices;  // secondary number, primary address
        std::function<std::unique_ptr<CommandBlock>(SerialHandle)> block;
        // Presses the abort during the write it recognises.
        std::function<bool(const Bytes& write, int index)> pressed_at;
        std::vector<std::string> found;
        const char* mask;  // the step published last; nullptr: not checked
        size_t writes;     // 0: not counted
    };
    const Case cases[] = {
        {"search, pressed during the probe 3F", {{"11111111", 1}, {"55555555", 5}},
         [](SerialHandle port) { return make_block("SLAVE_SEARCH", port); },
         [](const Bytes& w, int) { return w.size() == 17 && w[6] == 0x52 && w[10] == 0x3F; },
         {"11111111-PLM-30-0 1"}, "3F FF FF FF FF FF FF FF", 0},
        {"primary scan, pressed during address 3's REQ_UD2", {{"00000003", 3}},
         [](SerialHandle port) { return make_block("PRIMARY_SCAN", port, "", primary_scan_parameter(0, 250)); },
         [](const Bytes&, int index) { return index == 4; }, {"00000003-PLM-30-0 3"}, nullptr, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        VirtualClock clock;
        DebugCapture debug;
        SimulatedLine bus;
        for (const auto& [number, primary] : c.devices) bus.add_device(number, static_cast<uint8_t>(primary));
        bus.open();
        auto block = c.block(bus.handle());
        StopToken stop;
        block->stop = &stop;
        bus.on_write = [&](int index) {
            if (c.pressed_at(bus.writes[index], index)) stop.request();
        };
        run_command(*block);
        SearchResult result = published_search(*block);
        EXPECT_EQ(found_list(result), c.found);
        EXPECT_EQ(result.search_state, kSearchEnded);
        if (c.mask) {
            EXPECT_EQ(result.search_mask_text.view(), c.mask);
        }
        if (c.writes) {
            EXPECT_EQ(bus.writes.size(), c.writes);
        }
    }
}

}  // namespace
