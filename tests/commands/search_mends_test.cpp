// The search against answers that fool a plain walk: merged answers, a converter's echo, lost
// acknowledgements and numbers with the letters a..e; in both timings, on the virtual clock.
#include <gtest/gtest.h>

#include <functional>

#include <algorithm>

#include "command_fixtures.h"
#include "mbus/commands/bus_settings.h"
#include "mbus/commands/primary_scan.h"
#include "mbus/commands/search.h"
#include "mbus/commands/search_follower.h"

namespace {

// Searches that depend on waiting times are run in both modes, since a mend that works with one
// set of waits may fail with the other.
const TimingMode kTimings[] = {TimingMode::standard, TimingMode::fast};

std::string timing_trace(TimingMode timing) { return timing == TimingMode::fast ? "fast" : "standard"; }

// Runs a search over the simulated bus with the block's settings as given.
SearchResult search(SimulatedLine& bus, const BusSettings& settings) {
    // Devices and faults are put on the bus by the caller first; the bus is then opened before its
    // handle goes into the block, and the settings are applied before the command runs.
    bus.open();
    auto block = make_block("SLAVE_SEARCH", bus.handle());
    apply_bus_settings(*block, settings);
    run_command(*block);
    return published_search(*block);
}

TEST(SearchMends, AMergedAnswerIsRejectedByItsConfirmationAndBothDevicesAreFound) {
    for (TimingMode timing : kTimings) {
        SCOPED_TRACE(timing_trace(timing));
        VirtualClock clock;
        DebugCapture debug;
        SimulatedLine bus;
        bus.add_device("21040117", 3);
        std::string error;
        // The fault adds a second device to the bus, whose address the test reads back from the
        // simulation instead of fixing it here.
        ASSERT_TRUE(sim_add_fault(bus.bus, "merged-pair:21040117", error)) << error;
        ASSERT_EQ(bus.bus.devices.size(), 2u);
        std::string partner = sim_secondary_text(bus.bus.devices[1]);

        std::vector<std::string> found = found_list(search(bus, {.timing = timing}));
        // Sorted because the partner's number is not written down in the test, so nothing is
        // assumed about which device the walk meets first.
        std::sort(found.begin(), found.end());
        EXPECT_EQ(found, (std::vector<std::string>{"21040117-PLM-30-0 3", partner + " 3"}));
        // The frame the two made together named a device that is not there.
        auto rejected = std::find_if(debug.lines.begin(), debug.lines.end(), [](const std::string& line) {
            // Looks for a confirmation that stayed silent: selecting the full address from a
            // merged frame reaches nobody. The two checks after it make sure that the rejected
            // address carries the number of neither real device.
            return line.rfind("SLAVE_SEARCH: confirm ", 0) == 0 && line.find(": no answer\n") != std::string::npos;
        });
        ASSERT_NE(rejected, debug.lines.end());
        EXPECT_EQ(rejected->find("21040117"), std::string::npos) << *rejected;
        EXPECT_EQ(rejected->find(partner.substr(0, 8)), std::string::npos) << *rejected;
    }
}

TEST(SearchMends, AnEchoingConverterChangesNothing) {
    for (TimingMode timing : kTimings) {
        SCOPED_TRACE(timing_trace(timing));
        VirtualClock clock;
        DebugCapture debug;
        SimulatedLine bus;
        bus.bus.echo = true;
        bus.add_device("12345678", 1);
        bus.add_device("12399999", 2);
        bus.add_device("70000001", 7);
        EXPECT_EQ(found_list(search(bus, {.timing = timing})),
                  (std::vector<std::string>{"12345678-PLM-30-0 1", "12399999-PLM-30-0 2", "70000001-PLM-30-0 7"}));
        // 17 bytes is the length of a selection frame. The converter returns what was sent, and
        // unless that is dropped it would be taken for the start of an answer.
        EXPECT_TRUE(debug.contains("RX: echo of 17 bytes dropped\n"));

        // A second command on the same bus shows that the echo is also dealt with outside the
        // search.
        auto hallo = make_block("HALLO", bus.handle());
        apply_bus_settings(*hallo, {.timing = timing});
        run_command(*hallo);
        EXPECT_EQ(hallo->response.view(), "OK");
    }
}

// Silent probes are repeated once the line has lost an answer, and every probe that stayed
// silent is probed again at the end. The walk opens with the widest probe, asked eight times
// more while it is answered; the first digit's probes are repeated on a clean line too. Each
// script is the line's answers in the order of the writes.
TEST(SearchMends, SilentProbesAreRepeatedOnceAnAnswerWasLost) {
    const Bytes answer = rsp_ud({.id = "12345678"}, "");
    Bytes failed = answer;
    failed[failed.size() - 2] ^= 0x01;  // its checksum
    const Bytes under_13 = rsp_ud({.id = "13345678"}, "");
    auto silent = [](ScriptedLine& line, int count) {
        for (int i = 0; i < count; ++i) line.answer_silence();
    };
    auto whole_bus = [](ScriptedLine& line) {
        for (int i = 0; i < 9; ++i) line.answer_ack();  // the widest probe and its checks
    };
    struct Case {
        const char* name;
        bool always;
        std::function<void(ScriptedLine&)> script;
        std::vector<std::string> found;
        int writes, repeated, answered;
        RepeatCause cause;
        int from_probe, probed_again, answered_again, last_look;
        int empty_branches;
    };
    const Case cases[] = {
        {"clean", false,
         [&](ScriptedLine& line) {
             whole_bus(line);
             silent(line, 2);  // 0F and its repeat
             line.answer_ack();  // 1F
             line.answer({answer});
             line.answer_ack();  // the confirmation
             silent(line, 16);  // 2F..9F
         },
         {"12345678-ABC-1-2 5"}, 30, 9, 0, RepeatCause::none, 0, 0, 0, 0, 0},
        // Two devices collide under 1F in one answer that fails its check: on a clean line it
        // is read once, and the walk goes on below 1F as for any collision.
        {"failed frame on a clean line", false,
         [&](ScriptedLine& line) {
             whole_bus(line);
             silent(line, 2);  // 0F
             line.answer_ack();  // 1F
             line.answer({failed});
             line.answer_ack();  // 10
             line.answer({rsp_ud({.id = "10345678"}, "")});
             line.answer_ack();
             line.answer_ack();  // 11
             line.answer({rsp_ud({.id = "11345678"}, "")});
             line.answer_ack();
             silent(line, 8);   // 12..19
             silent(line, 16);  // 2F..9F
         },
         {"10345678-ABC-1-2 5", "11345678-ABC-1-2 5"}, 43, 9, 0, RepeatCause::none, 0, 0, 0, 0, 0},
        // A second E5 comes after the widest probe's answer and waits on the line before the
        // first check: a late answer, so repeats from the first digit on.
        {"late byte", false,
         [&](ScriptedLine& line) {
             line.answer({hex("E5"), hex("E5")});
             line.answer_ack();
             silent(line, 2);  // 0F
             line.answer_ack();  // 1F
             line.answer({answer});
             line.answer_ack();
             silent(line, 16);  // 2F..9F
             silent(line, 18);  // 0F, 2F..9F again
         },
         {"12345678-ABC-1-2 5"}, 41, 18, 0, RepeatCause::late_answer, 1, 9, 0, 0, 0},
        // One of the checks of the widest probe goes silent: repeats from the first digit on.
        {"lost check", false,
         [&](ScriptedLine& line) {
             line.answer_ack();
             line.answer_ack();
             line.answer_silence();
             silent(line, 2);  // 0F
             line.answer_ack();  // 1F
             line.answer({answer});
             line.answer_ack();
             silent(line, 16);  // 2F..9F
             silent(line, 18);  // 0F, 2F..9F again
         },
         {"12345678-ABC-1-2 5"}, 42, 18, 0, RepeatCause::lost_answer, 1, 9, 0, 0, 0},
        // Two devices collide under 1F, but no probe under it is answered: one must have been
        // lost. Probed again at the end, 13 answers, so the branch is not told as empty.
        {"empty branch", false,
         [&](ScriptedLine& line) {
             whole_bus(line);
             silent(line, 2);  // 0F
             line.answer({hex("E5 E5")});  // 1F
             silent(line, 10);  // 10..19
             silent(line, 16);  // 2F..9F, each repeated
             silent(line, 2);   // 0F again
             silent(line, 6);   // 10..12 again
             line.answer_ack();  // 13
             line.answer({under_13});
             line.answer_ack();
             silent(line, 12);  // 14..19
             silent(line, 16);  // 2F..9F again
         },
         {"13345678-ABC-1-2 5"}, 77, 1 + 8 + 1 + 3 + 6 + 8, 0, RepeatCause::empty_branch, 13, 19, 1, 0, 0},
        // The widest probe goes unanswered (the bus looks empty: 0F is not repeated), yet 1F
        // answers: its silence was a lost answer.
        {"widest probe lost", false,
         [&](ScriptedLine& line) {
             silent(line, 2);
             silent(line, 1);  // 0F
             line.answer_ack();  // 1F
             line.answer({answer});
             line.answer_ack();
             silent(line, 16);  // 2F..9F
             silent(line, 18);  // 0F, 2F..9F again
         },
         {"12345678-ABC-1-2 5"}, 40, 1 + 8 + 9, 0, RepeatCause::lost_answer, 3, 9, 0, 0, 0},
        // Nothing answers at all: the widest probe, the first digit once, the widest again.
        {"empty bus", false, [&](ScriptedLine& line) { silent(line, 14); }, {}, 14, 2, 0, RepeatCause::none, 0, 0, 0,
         0, 0},
        // The same, but the widest probe answers when asked again: the first digit's probes
        // are looked at again, and 3F answers.
        {"everything lost once", false,
         [&](ScriptedLine& line) {
             silent(line, 12);
             line.answer_silence();
             line.answer_ack();  // the widest probe, on its repeat
             silent(line, 6);    // 0F..2F again
             line.answer_ack();  // 3F
             line.answer({rsp_ud({.id = "32345678"}, "")});
             line.answer_ack();
             silent(line, 12);  // 4F..9F
         },
         {"32345678-ABC-1-2 5"}, 35, 1 + 1 + 3 + 6, 1, RepeatCause::answered_on_repeat, 12, 10, 1, 0, 0},
        // Repeats asked for always: every silent probe repeated, no widest probe, no look again.
        {"always", true,
         [&](ScriptedLine& line) {
             silent(line, 3);  // 0F, its repeat, 1F
             line.answer_ack();
             line.answer({answer});
             line.answer_ack();
             silent(line, 16);
         },
         {"12345678-ABC-1-2 5"}, 22, 10, 1, RepeatCause::always, 1, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VirtualClock clock;
        DebugCapture debug;
        ScriptedLine line;
        c.script(line);
        auto block = make_block("SLAVE_SEARCH", line.handle());
        apply_bus_settings(*block, {.timing = TimingMode::fast, .retries = 1, .retries_always = c.always});
        run_command(*block);
        SearchResult result = published_search(*block);
        EXPECT_EQ(found_list(result), c.found);
        EXPECT_EQ(line.writes.size(), static_cast<size_t>(c.writes));
        EXPECT_EQ(result.repeated_probes, c.repeated);
        EXPECT_EQ(result.answered_on_repeat, c.answered);
        EXPECT_EQ(result.repeat_cause, c.cause);
        EXPECT_EQ(result.repeats_from_probe, c.from_probe);
        EXPECT_EQ(result.probed_again, c.probed_again);
        EXPECT_EQ(result.answered_again, c.answered_again);
        EXPECT_EQ(result.last_try_answers, c.last_look);
        EXPECT_EQ(result.empty_branch_count, c.empty_branches);
        EXPECT_EQ(search_verdict(CommandKind::search, result).incomplete, c.last_look > 0 || c.empty_branches > 0);
        EXPECT_TRUE(debug.contains("SLAVE_SEARCH: " + std::to_string(c.repeated) + " probes repeated, " +
                                   std::to_string(c.answered) + " answered only on a repeat\n"));
    }
}

TEST(SearchMends, WithoutRepeatsNothingIsRepeatedOrProbedAgain) {
    VirtualClock clock;
    ScriptedLine line;
    line.answer_silence();  // 0F
    line.answer_silence();  // 1F, lost: no repeats are allowed
    for (int d = 2; d <= 9; ++d) line.answer_silence();
    auto block = make_block("SLAVE_SEARCH", line.handle());
    apply_bus_settings(*block, {.timing = TimingMode::fast, .retries = 0});
    run_command(*block);
    SearchResult result = published_search(*block);
    EXPECT_EQ(result.found_count, 0);
    EXPECT_EQ(result.repeated_probes, 0);
    EXPECT_EQ(line.writes.size(), 10u);
}

// One block is reused on purpose: the standard settings have to put the 1 left by the fast ones
// back to 0, and a number given explicitly wins over the default of the timing.
TEST(SearchMends, FastTimingRepeatsOnceByDefaultAndStandardNever) {
    CommandBlock block{};
    apply_bus_settings(block, {.timing = TimingMode::fast});
    EXPECT_EQ(block.retries, 1);
    apply_bus_settings(block, {.timing = TimingMode::standard});
    EXPECT_EQ(block.retries, 0);
    apply_bus_settings(block, {.timing = TimingMode::standard, .retries = 3});
    EXPECT_EQ(block.retries, 3);
}

TEST(SearchMends, TheHexDigitWalkFindsANumberWithALetterBesideADecimalOne) {
    struct Case {
        bool hex_digits;
        std::vector<std::string> found;
    };
    // The two numbers agree in their first seven digits, so they can be told apart at the eighth
    // alone. A walk over 0 to 9 meets the first there and never asks for b.
    const Case cases[] = {
        {false, {"12345670-PLM-30-0 1"}},
        {true, {"12345670-PLM-30-0 1", "1234567b-PLM-30-0 2"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hex_digits);
        VirtualClock clock;
        DebugCapture debug;
        SimulatedLine bus;
        bus.add_device("12345670", 1);
        bus.add_device("1234567b", 2);
        EXPECT_EQ(found_list(search(bus, {.hex_digits = c.hex_digits})), c.found);
        // The walk stops at E because F in that place is the wildcard and would address both
        // devices again. With decimal digits this mask must not appear at all.
        EXPECT_EQ(debug.contains("12 34 56 7E FF FF FF FF "), c.hex_digits);  // the last letter tried
    }
}

TEST(SearchMends, AFoundNumberWithALetterIsReadAgainByItsText) {
    VirtualClock clock;
    DebugCapture debug;
    SimulatedLine bus;
    bus.add_device("1234567b", 2);
    bus.open();
    // The text is the form in which a search lists the device. The letter has to go into the
    // selection as the hex digit it stands for, or the device would not answer.
    auto block = make_block("GET_DATA", bus.handle(), "1234567b-PLM-30-0");
    ReadoutOutcome outcome = run_readout_block(*block);
    EXPECT_TRUE(outcome.valid);
    EXPECT_EQ(block->result.readout.header.secondary_address.view(), "1234567b-PLM-30-0");
}

}  // namespace

namespace {

// Noise that passes every check reads as a manufacturer field with '@' or '[': never a device.
TEST(SearchMends, AnAnswerWithoutThreeLettersIsNoDevice) {
    for (uint16_t manufacturer : {uint16_t{0x0000}, uint16_t{0x8443}, uint16_t{0x0460}, uint16_t{0x6C43}}) {
        SCOPED_TRACE(manufacturer);
        VirtualClock clock;
        DebugCapture debug;
        SimulatedLine bus;
        bus.add_device("12345678", 1);
        bus.add_device("70000001", 7, manufacturer);
        EXPECT_EQ(found_list(search(bus, {})), std::vector<std::string>{"12345678-PLM-30-0 1"});
        auto scan = make_block("PRIMARY_SCAN", bus.handle(), "", primary_scan_parameter(0, 9));
        run_command(*scan);
        EXPECT_EQ(found_list(published_search(*scan)), std::vector<std::string>{"12345678-PLM-30-0 1"});
    }
    EXPECT_TRUE(manufacturer_is_letters(0x0443));  // ABC
    EXPECT_TRUE(manufacturer_is_letters(0x6B5A));  // ZZZ
}

}  // namespace

namespace {

// A probe that answered opens a branch; one that closes with no device below it is reported.
TEST(SearchMends, AMaskThatAnsweredWithoutADeviceBelowItIsReported) {
    struct Case {
        const char* what;
        std::vector<const char*> ids;
        const char* mute;  // acknowledges its selection, never answers REQ_UD2
        bool hex_digits;
        std::vector<std::string> empty;
        int decimal;
    };
    const Case cases[] = {
        {"clean bus", {"12345671", "12345672", "20000000"}, nullptr, false, {}, 0},
        {"two numbers with letters", {"1234567a", "1234567b", "20000000"}, nullptr, false,
         {"12 34 56 7F FF FF FF FF"}, 1},
        {"the same with the letters probed", {"1234567a", "1234567b", "20000000"}, nullptr, true, {}, 0},
        // It acknowledges every narrower selection: the deepest one names nearly all of it.
        {"a device mute after its selection", {"12345671", "30000000"}, "30000000", false,
         {"30 00 00 00 41 8D 1E FF"}, 0},
    };
    for (TimingMode timing : kTimings) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + ", " + timing_trace(timing));
            VirtualClock clock;
            DebugCapture debug;
            SimulatedLine bus;
            uint8_t primary = 1;
            for (const char* id : c.ids) bus.add_device(id, primary++);
            if (c.mute) {
                std::string error;
                ASSERT_TRUE(sim_add_fault(bus.bus, (std::string("mute-after-select:device-") + c.mute).c_str(), error)) << error;
            }
            SearchResult result = search(bus, {.timing = timing, .hex_digits = c.hex_digits});
            std::vector<std::string> empty;
            for (int i = 0; i < result.empty_branch_count; ++i) empty.push_back(result.empty_branches[i].c_str());
            EXPECT_EQ(empty, c.empty);
            EXPECT_EQ(result.empty_decimal_branches, c.decimal);
            EXPECT_EQ(search_verdict(CommandKind::search, result).incomplete, !c.empty.empty());
            EXPECT_EQ(result.found_count, static_cast<int>(c.ids.size() - c.empty.size() * (c.mute ? 1 : 2)));
        }
    }
}

}  // namespace

namespace {

// On a line that loses answers, the only device under a full number whose reads were lost
// (twice, with the probe once more) is asked again at the end, not walked over its header bytes.
TEST(SearchMends, ALostReadUnderTheFullNumberIsAskedAgainAtTheEndNotWalkedOverTheHeader) {
    VirtualClock clock;
    ScriptedLine line;
    auto silent = [&](int count) {
        for (int i = 0; i < count; ++i) line.answer_silence();
    };
    line.answer_ack();  // the widest probe
    silent(1);          // its first check: the line loses answers
    for (int level = 0; level < 7; ++level) line.answer({hex("E5 E5")});  // 0F.., 00F.., ... 000000 0F
    for (int once_more = 0; once_more < 2; ++once_more) {
        line.answer_ack();  // 00000000
        silent(2);          // both reads lost
    }
    const int siblings = 8 * 9;  // digits 1..9 at each of the eight levels, each repeated
    silent(2 * siblings);
    line.answer_ack();  // 00000000 again
    line.answer({rsp_ud({.id = "00000000"}, "")});
    line.answer_ack();  // its confirmation
    silent(2 * siblings);
    auto block = make_block("SLAVE_SEARCH", line.handle());
    apply_bus_settings(*block, {.timing = TimingMode::fast, .retries = 1});
    run_command(*block);
    SearchResult result = published_search(*block);
    EXPECT_EQ(found_list(result), std::vector<std::string>{"00000000-ABC-1-2 5"});
    EXPECT_EQ(line.writes.size(), static_cast<size_t>(2 + 7 + 6 + 2 * siblings + 3 + 2 * siblings));
    EXPECT_EQ(result.probed_again, 1 + siblings);
    EXPECT_FALSE(search_verdict(CommandKind::search, result).incomplete);
}

// With every silent probe repeated there is no look at the end: a device mute after its
// selection is still walked over its header bytes and reported, not dropped.
TEST(SearchMends, WithRepeatsAlwaysAMuteDeviceUnderItsFullNumberIsStillWalkedAndReported) {
    VirtualClock clock;
    SimulatedLine bus;
    bus.add_device("12345671", 1);
    bus.add_device("30000000", 2);
    std::string error;
    ASSERT_TRUE(sim_add_fault(bus.bus, "mute-after-select:device-30000000", error)) << error;
    SearchResult result =
        search(bus, {.timing = TimingMode::fast, .retries = 1, .retries_always = true});
    EXPECT_EQ(found_list(result), std::vector<std::string>{"12345671-PLM-30-0 1"});
    ASSERT_EQ(result.empty_branch_count, 1);
    EXPECT_EQ(result.empty_branches[0].view(), "30 00 00 00 41 8D 1E FF");
}

// Two devices with one number: the collision under the full number is asked once more before
// the walk over the header bytes tells them apart.
TEST(SearchMends, ACollisionUnderTheFullNumberIsProbedOnceMoreBeforeTheHeaderWalk) {
    VirtualClock clock;
    DebugCapture debug;
    SimulatedLine bus;
    bus.add_device("12345678", 1, 0x418D, 30, 4);
    bus.add_device("12345678", 2, 0x418D, 30, 11);
    std::vector<std::string> found = found_list(search(bus, {}));
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, (std::vector<std::string>{"12345678-PLM-30-11 2", "12345678-PLM-30-4 1"}));
    const Bytes full_number = hex(selection_hex("12 34 56 78 FF FF FF FF"));
    int sent = 0;
    for (const Bytes& write : bus.writes) sent += write == full_number ? 1 : 0;
    EXPECT_EQ(sent, 2);
    EXPECT_TRUE(debug.contains("SLAVE_SEARCH: collision under the full number, probed once more"));
}

}  // namespace
