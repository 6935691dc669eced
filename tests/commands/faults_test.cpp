// The commands under the simulated bus's faults, on the virtual clock: every command ends, and
// its outcome is the one the line's answers call for.
#include <gtest/gtest.h>

#include "command_fixtures.h"
#include "mbus/commands/readout.h"
#include "platform/debug.h"

namespace {

const std::vector<std::string> kDemo = {"21040117-PLM-30-0", "21730342-PLM-10-2", "45712309-QQX-20-4",
                                        "48801166-QQW-33-7", "7b041520-QQG-5-3"};

struct Outcome {
    std::vector<std::string> found;  // secondary addresses
    std::vector<bool> read_valid;    // per demo device
    std::vector<int> read_rows;
    bool duplicate_line = false;
};

Outcome run_demo(const char* fault) {
    VirtualClock clock;
    DebugCapture debug;
    SimulatedLine bus;
    sim_demo_bus(bus.bus, 2400);
    std::string error;
    if (fault) {
        EXPECT_TRUE(sim_add_fault(bus.bus, fault, error)) << error;
    }
    bus.open();
    Outcome outcome;
    auto search = make_block("SLAVE_SEARCH", bus.handle());
    run_command(*search);
    SearchResult result = published_search(*search);
    for (int i = 0; i < result.found_count && i < kMaxSlaves; ++i) outcome.found.push_back(result.found_secondary[i].c_str());
    EXPECT_EQ(result.search_state, kSearchEnded);
    outcome.duplicate_line = debug.contains("2 Slaves mit gleicher Sekundaeradresse gefunden!!\n");
    for (const std::string& device : kDemo) {
        auto read = make_block("GET_DATA", bus.handle(), device.c_str());
        outcome.read_valid.push_back(run_readout_block(*read).valid);
        int rows = 0;
        while (rows < kMaxRows && read->result.readout.rows[rows].telegram_number != 0) ++rows;
        outcome.read_rows.push_back(rows);
    }
    return outcome;
}

std::vector<std::string> demo_without(const std::string& missing) {
    std::vector<std::string> out;
    for (const std::string& d : kDemo) {
        if (d != missing) out.push_back(d);
    }
    return out;
}

TEST(CommandsUnderFaults, DeterministicFaults) {
    const std::vector<bool> all_valid(5, true);
    const std::vector<bool> none_valid(5, false);
    struct Case {
        const char* fault;
        std::vector<std::string> found;
        std::vector<bool> read_valid;
        bool duplicate_line;
    };
    const Case cases[] = {
        {nullptr, kDemo, all_valid, false},
        {"drop:1.0", {}, none_valid, false},
        // Every device acknowledges but no answer passes the check: the walk goes to the deepest
        // level under each of them, and on.
        {"checksum:1.0", {}, none_valid, true},
        {"chunked:1.0", kDemo, all_valid, false},
        // Every answer complete just before the last read: all of it is still taken.
        {"late:1.0", kDemo, all_valid, false},
        {"duplicate:water-meter", demo_without("48801166-QQW-33-7"), {true, true, true, false, true}, true},
        // The temperature converter's clean answer covers its silent neighbour under 2F.
        {"mute-after-select:pulse-converter", demo_without("21730342-PLM-10-2"), {true, false, true, true, true},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault ? c.fault : "no fault");
        Outcome outcome = run_demo(c.fault);
        EXPECT_EQ(outcome.found, c.found);
        EXPECT_EQ(outcome.read_valid, c.read_valid);
        EXPECT_EQ(outcome.duplicate_line, c.duplicate_line);
    }
}

TEST(CommandsUnderFaults, EndlessMoreRecordsFillTheTableAndEnd) {
    Outcome outcome = run_demo("endless-more:temperature-converter");
    EXPECT_EQ(outcome.found, kDemo);
    EXPECT_TRUE(outcome.read_valid[0]);
    EXPECT_EQ(outcome.read_rows[0], kMaxRows);
}

// Faults at a rate, drawn from the bus's fixed seed (1): each gives one outcome, so a change
// in how the commands meet a disturbed line shows here.
TEST(CommandsUnderFaults, RandomFaultsWithAFixedSeed) {
    struct Case {
        const char* fault;
        std::vector<std::string> found;
        std::vector<bool> read_valid;
    };
    const Case cases[] = {
        // Noise turns the acknowledgement to 7F into a collision, and 7b041520 is not under 70..79.
        {"noise:0.5", demo_without("7b041520-QQG-5-3"), {true, true, true, false, true}},
        {"drop:0.3", {"21040117-PLM-30-0", "7b041520-QQG-5-3"}, {true, true, false, false, false}},
        {"checksum:0.3", {"21040117-PLM-30-0", "21730342-PLM-10-2", "45712309-QQX-20-4", "48801166-QQW-33-7"},
         {true, true, false, true, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        Outcome outcome = run_demo(c.fault);
        EXPECT_EQ(outcome.found, c.found);
        EXPECT_EQ(outcome.read_valid, c.read_valid);
    }
}

}  // namespace
