#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "mbus/commands/command_block.h"
#include "platform/clock.h"
#include "test_support.h"

namespace {

std::unique_ptr<CommandBlock> make_block(const char* command, SerialHandle port, int baud = 2400) {
    auto block = std::make_unique<CommandBlock>();
    block->port = port;
    block->baud_rate = baud;
    set_command(*block, find_command(command)->kind);
    return block;
}

TEST(ConnectionTest, ResponseByAnswer) {
    struct Case {
        const char* what;
        std::vector<Bytes> answer;
        const char* response;
    };
    const Case cases[] = {
        {"one device", {hex("E5")}, "OK"},
        {"silent bus", {}, "No Answer"},
        {"two devices at once", {hex("E5 E5")}, "Unknown"},
        {"another byte", {hex("00")}, "Unknown"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        VirtualClock clock;
        DebugCapture debug;
        ScriptedLine line;
        line.answer(c.answer);
        auto block = make_block("HALLO", line.handle());
        block->secondary_address.set("12345678-ABC-1-2");  // ignored
        block->parameter = 77;
        run_command(*block);
        EXPECT_EQ(block->response.view(), c.response);
        ASSERT_EQ(line.writes.size(), 1u);
        EXPECT_TRUE(same_bytes("10 40 FE 3E 16", line.writes[0]));
        EXPECT_EQ(debug.lines.front(), "mbus-Param   br:2400   command:HALLO   secAdr:12345678-ABC-1-2   param:77");
        EXPECT_EQ(debug.lines.back(), std::string("HALLO: response = ") + c.response);
    }
}

TEST(ConnectionTest, NamesMatchWholeAndExactly) {
    for (const char* name : {"hallo", "HALLO ", "", "HALL", "GET_DATAX"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(find_command(name), nullptr);
    }
}

TEST(ConnectionTest, ASecondRunDependsOnlyOnItsOwnExchange) {
    VirtualClock clock;
    DebugCapture debug;
    ScriptedLine line;
    line.answer_ack();
    line.answer_silence();
    auto block = make_block("HALLO", line.handle());
    run_command(*block);
    EXPECT_EQ(block->response.view(), "OK");
    run_command(*block);
    EXPECT_EQ(block->response.view(), "No Answer");
}

TEST(ConnectionTest, NoPortLooksLikeASilentBus) {
    VirtualClock clock;
    DebugCapture debug;
    auto block = make_block("HALLO", nullptr);
    run_command(*block);
    EXPECT_EQ(block->response.view(), "No Answer");
    EXPECT_TRUE(debug.contains("Error in WriteFile- Function.\n" + kNoPortErrorNr));
}

// Every pause of a command falls in fine timing (1 ms timer on Windows), and none is left on.
TEST(Executor, PausesRunWithTheFineTimer) {
    struct Seen {
        int64_t now = 0;
        std::vector<bool> fine;
    } seen;
    const ClockHooks hooks{[](void* c) { return static_cast<Seen*>(c)->now; },
                           [](void* c, int ms) {
                               auto* s = static_cast<Seen*>(c);
                               s->fine.push_back(fine_timing_active());
                               s->now += ms;
                           },
                           &seen};
    set_clock_hooks(&hooks);
    ScriptedLine line;
    line.answer_silence();
    auto block = make_block("HALLO", line.handle());
    run_command(*block);
    set_clock_hooks(nullptr);
    ASSERT_FALSE(seen.fine.empty());
    EXPECT_EQ(std::count(seen.fine.begin(), seen.fine.end(), false), 0);
    EXPECT_FALSE(fine_timing_active());
}

}  // namespace

namespace {

// Each kind has its own name, and a block named by text alone is known by its kind after the
// run, as the readers that follow (the search list, the read-back) test it.
TEST(Executor, EveryKindIsRunByItsNameAndKnownByItsKindAfterwards) {
    for (int k = 0; k < kCommandKinds; ++k) {
        const CommandKind kind = static_cast<CommandKind>(k);
        const char* name = command_entry(kind).name;
        SCOPED_TRACE(name);
        ASSERT_NE(find_command(name), nullptr);
        EXPECT_EQ(find_command(name)->kind, kind);

        CommandBlock given{};
        set_command(given, kind);
        EXPECT_EQ(given.kind, kind);
        EXPECT_EQ(given.command.view(), name);

        VirtualClock clock;
        DebugCapture debug;
        ScriptedLine line;  // silent: every command ends at once
        auto named = make_block(name, line.handle());
        run_command(*named);
        EXPECT_EQ(named->kind, kind);
        EXPECT_EQ(publishes_search(*named), kind == CommandKind::search || kind == CommandKind::primary_scan);
    }
}

}  // namespace
