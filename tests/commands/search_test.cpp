#include <gtest/gtest.h>

#include <cstdio>

#include "command_fixtures.h"
#include "platform/debug.h"

namespace {

// Masks are written as the search shows them, highest digit first, with F for a digit left open: 1
// gives "1F" and seven times FF, which reaches each number that starts with 1.
std::string top_mask(int digit) {
    char text[32];
    std::snprintf(text, sizeof text, "%dF FF FF FF FF FF FF FF", digit);
    return text;
}
// The mask one level deeper, with both digits of the first byte fixed: 1 and 2 give "12" and seven
// times FF.
std::string second_mask(int first, int second) {
    char text[32];
    std::snprintf(text, sizeof text, "%d%d FF FF FF FF FF FF FF", first, second);
    return text;
}

// The search asks with the frame count bit at 0, unlike the first request of a readout, which uses
// 7B. The address FD reaches whichever device is selected.
constexpr const char* kReqUd2Fcb0 = "10 5B FD 58 16";

struct SearchRun {
    VirtualClock clock;
    DebugCapture debug;
    ScriptedLine line;
    std::unique_ptr<CommandBlock> block;
    const StopToken* stop = nullptr;

    // lossy: the line is said to lose answers (--retries-always), without repeats.
    void run(bool lossy = false) {
        block = make_block("SLAVE_SEARCH", line.handle());
        block->stop = stop;
        block->retries_always = lossy ? 1 : 0;
        run_command(*block);
    }
    // Selections expected at the given write indices, by mask (display order).
    void expect_selections(const std::vector<std::pair<int, std::string>>& selections) const {
        for (const auto& [index, mask] : selections) {
            SCOPED_TRACE("write " + std::to_string(index) + " mask " + mask);
            ASSERT_LT(index, static_cast<int>(line.writes.size()));
            EXPECT_TRUE(same_bytes(selection_hex(mask), line.writes[index]));
        }
    }
};

TEST(SlaveSearch, OneDeviceIsReadConfirmedAndListed) {
    SearchRun run;
    Bytes answer = rsp_ud({.id = "12345678"}, simple_records(1, false));
    run.line.answer_silence();        // 0F
    run.line.answer_ack();            // 1F
    run.line.answer({answer});        // REQ_UD2
    run.line.answer_ack();            // its full address: confirmed by the selection alone
    for (int d = 2; d <= 9; ++d) run.line.answer_silence();
    run.run();

    ASSERT_EQ(run.line.writes.size(), 12u);
    EXPECT_TRUE(same_bytes("68 0B 0B 68 53 FD 52 FF FF FF 0F FF FF FF FF AA 16", run.line.writes[0]));
    EXPECT_TRUE(same_bytes(kReqUd2Fcb0, run.line.writes[2]));
    run.expect_selections({{1, top_mask(1)}, {3, "12 34 56 78 04 43 01 02"}, {4, top_mask(2)}, {11, top_mask(9)}});

    SearchResult result = published_search(*run.block);
    EXPECT_EQ(result.found_count, 1);
    EXPECT_EQ(found_list(result), std::vector<std::string>{"12345678-ABC-1-2 5"});
    EXPECT_EQ(result.search_state, kSearchEnded);
    EXPECT_EQ(result.search_mask_text.view(), "9F FF FF FF FF FF FF FF");
    EXPECT_TRUE(result.last_secondary_address.empty());
    EXPECT_TRUE(result.last_primary_address.empty());
    EXPECT_EQ(run.block->response.view(), "No Answer");  // the last probe was a selection

    EXPECT_TRUE(lines_in_order(run.debug.lines, {
        "SLAVE_SEARCH: started", "slave search started\n", "0F FF FF FF FF FF FF FF ",
        "1F FF FF FF FF FF FF FF ", "SLAVE_SEARCH: confirm 12345678-ABC-1-2: ok\n", "stat = 1     err = 0\n",
        "found slave\t12345678-ABC-1-2\t5\n",
        "SLAVE_SEARCH: found 12345678-ABC-1-2   5", "9F FF FF FF FF FF FF FF ", "slave search finished\n",
        "SLAVE_SEARCH: finished", "SLAVE_SEARCH: response = No Answer"}));
}

TEST(SlaveSearch, ACollisionFixesOneMoreDigit) {
    SearchRun run;
    run.line.answer_silence();                       // 0F
    run.line.answer({hex("E5"), hex("E5")});         // 1F: two devices
    run.line.answer_silence();                       // 10
    run.line.answer_silence();                       // 11
    run.line.answer_ack();                           // 12
    run.line.answer({rsp_ud({.id = "12345678", .primary = 1}, "")});
    run.line.answer_ack();                           // its full address
    run.line.answer_silence();                       // 13
    run.line.answer_silence();                       // 14
    run.line.answer_ack();                           // 15
    run.line.answer({rsp_ud({.id = "15000000", .primary = 2}, "")});
    run.line.answer_ack();
    run.run();

    ASSERT_EQ(run.line.writes.size(), 24u);
    run.expect_selections({{0, top_mask(0)}, {1, top_mask(1)}, {2, second_mask(1, 0)}, {3, second_mask(1, 1)},
                           {4, second_mask(1, 2)}, {6, "12 34 56 78 04 43 01 02"}, {7, second_mask(1, 3)},
                           {9, second_mask(1, 5)}, {11, "15 00 00 00 04 43 01 02"}, {12, second_mask(1, 6)},
                           {15, second_mask(1, 9)}, {16, top_mask(2)}, {23, top_mask(9)}});
    for (int index : {5, 10}) EXPECT_TRUE(same_bytes(kReqUd2Fcb0, run.line.writes[index])) << index;
    EXPECT_EQ(found_list(published_search(*run.block)),
              (std::vector<std::string>{"12345678-ABC-1-2 1", "15000000-ABC-1-2 2"}));
    EXPECT_TRUE(run.debug.contains("stat = 2     err = 1\n"));
    // The 1 ms pause after the collision, between the two transactions' waits.
    EXPECT_NE(std::find(run.clock.sleeps.begin(), run.clock.sleeps.end(), 1), run.clock.sleeps.end());
}

// Under a wildcard on a clean line an answer that fails its check is a collision: one read,
// then the next digit. Where the line loses answers it is read once more.
TEST(SlaveSearch, AnAnswerThatFailsTheCheckIsReadOnceMoreOnlyOnALossyLine) {
    Bytes good = rsp_ud({.id = "12345678"}, "");
    Bytes bad = good;
    bad[bad.size() - 2] ^= 0x01;  // checksum
    struct Case {
        const char* what;
        bool lossy;
        std::vector<Bytes> reads;
        bool found;
        int next_write;
        const char* next_mask;  // the probe after the readout (and its confirmation)
    };
    const Case cases[] = {
        {"clean line: a collision", false, {bad}, false, 3, "10 FF FF FF FF FF FF FF"},
        {"lossy line: the second reading passes", true, {bad, good}, true, 5, "2F FF FF FF FF FF FF FF"},
        {"lossy line: both fail, a collision", true, {bad, bad}, false, 4, "10 FF FF FF FF FF FF FF"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SearchRun run;
        run.line.answer_silence();
        run.line.answer_ack();
        for (const Bytes& read : c.reads) run.line.answer({read});
        if (c.found) {
            run.line.answer_ack();  // the confirmation
        }
        run.run(c.lossy);
        for (size_t i = 0; i < c.reads.size(); ++i) EXPECT_TRUE(same_bytes(kReqUd2Fcb0, run.line.writes[2 + i]));
        run.expect_selections({{c.next_write, c.next_mask}});
        EXPECT_EQ(published_search(*run.block).found_count, c.found ? 1 : 0);
        EXPECT_TRUE(run.debug.contains(c.found ? "stat = 1     err = 0\n" : "stat = 1     err = 1\n"));
    }
}

// Nothing is scripted, so no probe is answered and the walk never goes below the first digit.
TEST(SlaveSearch, SilentBusEndsAfterTheTenTopProbes) {
    SearchRun run;
    run.run();
    ASSERT_EQ(run.line.writes.size(), 10u);
    SearchResult result = published_search(*run.block);
    EXPECT_EQ(result.found_count, 0);
    EXPECT_TRUE(found_list(result).empty());
    EXPECT_EQ(result.search_state, kSearchEnded);
    EXPECT_FALSE(run.debug.contains("stat = 1     err = 0\n"));  // no stat line without an answer
}

TEST(SlaveSearch, AStopRequestedBeforeTheStartEndsTheSearchAfterItsFirstStep) {
    SearchRun run;
    StopToken stop;
    stop.request();
    run.stop = &stop;
    run.run();
    EXPECT_EQ(run.line.writes.size(), 1u);
    EXPECT_EQ(published_search(*run.block).search_state, kSearchEnded);
    EXPECT_TRUE(run.debug.contains("SLAVE_SEARCH: finished"));
}

TEST(SlaveSearch, EveryStepIsPublishedBeforeTheNextProbe) {
    VirtualClock clock;
    DebugCapture debug;
    SimulatedLine bus;
    bus.add_device("31000000", 7);
    bus.add_device("32000000", 8);
    bus.open();
    auto block = make_block("SLAVE_SEARCH", bus.handle());
    // A snapshot taken as each mask probe is written. Comparing one entry with the one before it
    // shows whether a step was published before the next probe went out.
    struct Seen {
        std::string probed;     // the mask this selection sends
        std::string published;  // what the block showed when it was sent
        int state;
        int found;
        std::string last;
    };
    std::vector<Seen> seen;
    // Collected over all probes: a single one sent while the lock is held leaves it false for
    // good.
    bool lock_free = true;
    bus.on_write = [&](int index) {
        const Bytes& w = bus.writes[index];
        if (w.size() != 17 || w[6] != 0x52) return;
        // Byte 11 is the low byte of the manufacturer. It stays FF while the walk is among the
        // digits of the number, as it does for these two devices, and is filled in once a hit is
        // selected in full.
        if (w[11] != 0xFF) return;  // a hit's confirmation, inside its step
        std::unique_lock<std::mutex> probe(search_publication_lock(), std::try_to_lock);
        lock_free = lock_free && probe.owns_lock();
        if (probe.owns_lock()) probe.unlock();
        char mask[32];
        // Puts the bytes back into display order, the number from its highest byte down and the
        // manufacturer high byte first, so that the text can be compared with the published mask.
        std::snprintf(mask, sizeof mask, "%02X %02X %02X %02X %02X %02X %02X %02X", w[10], w[9], w[8], w[7], w[12],
                      w[11], w[13], w[14]);
        SearchResult r = published_search(*block);
        seen.push_back({mask, r.search_mask_text.c_str(), r.search_state, r.found_count,
                        r.last_secondary_address.c_str()});
    };
    run_command(*block);
    EXPECT_TRUE(lock_free);  // not held across a transaction
    // Makes sure that the walk went below the ten top probes; otherwise the loops below would pass
    // without having seen a hit.
    ASSERT_GT(seen.size(), 12u);
    EXPECT_EQ(seen[0].state, 0);
    EXPECT_EQ(seen[0].published, "");
    // Starts at 1 because the first probe has no step before it: at that moment the state is still
    // 0 and the mask empty, as checked above.
    for (std::size_t i = 1; i < seen.size(); ++i) {
        SCOPED_TRACE("probe " + std::to_string(i) + " " + seen[i].probed);
        EXPECT_EQ(seen[i].published, seen[i - 1].probed);
        EXPECT_EQ(seen[i].state, 1);
    }
    // The step that read 31000000 (probe 31) shows it as the latest hit until the next step.
    for (std::size_t i = 1; i < seen.size(); ++i) {
        // 31 and 32 are the two probes that each reach one device. The entry after such a probe
        // must show a latest hit, and the others must show none.
        bool after_hit = seen[i - 1].probed == "31 FF FF FF FF FF FF FF" || seen[i - 1].probed == "32 FF FF FF FF FF FF FF";
        EXPECT_EQ(!seen[i].last.empty(), after_hit) << seen[i - 1].probed;
    }
    // The last probe is 9F, sent long after both hits, so its snapshot already counts two.
    EXPECT_EQ(seen.back().found, 2);
    EXPECT_EQ(published_search(*block).search_state, kSearchEnded);
}

TEST(SlaveSearch, TheHitAfterTheTwoHundredFiftiethIsCountedButNotStored) {
    VirtualClock clock;
    DebugCapture debug;
    debug_set_enabled(false);  // some ten thousand lines
    SimulatedLine bus;
    // 251 devices, numbered 0 to 250, one more than the list can hold.
    for (int i = 0; i <= 250; ++i) {
        char id[16];
        std::snprintf(id, sizeof id, "%08d", i);
        // Primary addresses run from 1 to 250 and then start again, so the last device shares
        // address 1 with the first; the search tells them apart by their numbers.
        bus.add_device(id, static_cast<uint8_t>(i % 250 + 1));
    }
    bus.open();
    auto block = make_block("SLAVE_SEARCH", bus.handle());
    run_command(*block);
    SearchResult result = published_search(*block);
    EXPECT_EQ(result.found_count, 251);
    std::vector<std::string> listed = found_list(result);
    ASSERT_EQ(listed.size(), 250u);
    EXPECT_EQ(listed.front(), "00000000-PLM-30-0 1");
    // The walk takes the digits in rising order, so it is the highest number, 00000250, that is
    // counted without a place in the list.
    EXPECT_EQ(listed.back(), "00000249-PLM-30-0 250");
    EXPECT_EQ(result.search_state, kSearchEnded);
}

// Two devices with one secondary address, or one whose answer never reads cleanly, leave the
// walk at its deepest level: the rest of the tree is still searched.
TEST(SlaveSearch, TheWalkGoesOnAfterTheDeepestLevel) {
    struct Case {
        const char* fault;
        bool with_neighbour;  // a device that shares every digit but the last
        std::vector<std::string> found;
        std::vector<std::string> duplicates;  // one silent device is no duplicate
    };
    const Case cases[] = {
        {"duplicate:21000000", true, {"21000001-PLM-30-0 4", "87654321-PLM-30-0 9"}, {"21000000-PLM-30-0"}},
        // Alone under its digits: a neighbour's clean answer would cover the silent one.
        {"mute-after-select:21000000", false, {"87654321-PLM-30-0 9"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        VirtualClock clock;
        DebugCapture debug;
        SimulatedLine bus;
        bus.add_device("21000000", 3);
        if (c.with_neighbour) bus.add_device("21000001", 4);
        bus.add_device("87654321", 9);
        std::string error;
        ASSERT_TRUE(sim_add_fault(bus.bus, c.fault, error)) << error;
        bus.open();
        auto block = make_block("SLAVE_SEARCH", bus.handle());
        run_command(*block);
        SearchResult result = published_search(*block);
        EXPECT_EQ(found_list(result), c.found);
        ASSERT_EQ(result.duplicate_count, static_cast<int>(c.duplicates.size()));
        for (std::size_t i = 0; i < c.duplicates.size(); ++i) EXPECT_EQ(result.duplicates[i].view(), c.duplicates[i]);
        const std::string duplicate_line = "2 Slaves mit gleicher Sekundaeradresse gefunden!!\n";
        EXPECT_EQ(std::count(debug.lines.begin(), debug.lines.end(), duplicate_line), 1);
        EXPECT_TRUE(lines_in_order(debug.lines, {duplicate_line, "SLAVE_SEARCH: found 87654321-PLM-30-0   9",
                                                 "slave search finished\n"}));
        EXPECT_EQ(result.search_state, kSearchEnded);
        // Under the shared number every manufacturer that makes letters (104 high bytes, then
        // the low bytes of the one that answered), version and medium value is probed.
        EXPECT_GT(bus.writes.size(), 104u + 26u + 2u * 254u);
        EXPECT_LT(bus.writes.size(), 4u * 254u);
    }
}

}  // namespace
