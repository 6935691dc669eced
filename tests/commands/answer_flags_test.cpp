// A slave with alarm data (ACD) or a full buffer (DFC) sets those bits in its RSP_UD: the
// answer is as valid as any, in the search and in the readout.
#include <gtest/gtest.h>

#include "command_fixtures.h"
#include "mbus/commands/readout.h"

namespace {

constexpr uint8_t kFlaggedControls[] = {0x18, 0x28, 0x38};

TEST(AnswerFlags, TheSearchListsTheDevice) {
    for (uint8_t control : kFlaggedControls) {
        SCOPED_TRACE(control);
        VirtualClock clock;
        DebugCapture debug;
        ScriptedLine line;
        const Bytes answer = rsp_ud({.id = "12345678", .control = control}, simple_records(1, false));
        line.answer_silence();  // 0F
        line.answer_ack();      // 1F
        line.answer({answer});  // REQ_UD2
        line.answer_ack();      // its full address
        for (int d = 2; d <= 9; ++d) line.answer_silence();
        auto block = make_block("SLAVE_SEARCH", line.handle());
        run_command(*block);
        EXPECT_EQ(line.writes.size(), 12u);  // found at once: no deeper walk as after a collision
        EXPECT_EQ(found_list(published_search(*block)), std::vector<std::string>{"12345678-ABC-1-2 5"});
    }
}

TEST(AnswerFlags, TheReadoutTakesEveryTelegram) {
    for (uint8_t control : kFlaggedControls) {
        SCOPED_TRACE(control);
        VirtualClock clock;
        DebugCapture debug;
        ScriptedLine line;
        line.answer_silence();  // SND_NKE to 255
        line.answer_ack();      // selection
        line.answer({rsp_ud({.control = control}, simple_records(2, true))});
        line.answer({rsp_ud({.control = 0x08}, simple_records(3, false))});
        auto block = make_block("GET_DATA", line.handle(), "12345678-ABC-1-2");
        const ReadoutOutcome outcome = run_readout_block(*block);
        EXPECT_TRUE(outcome.valid);
        EXPECT_EQ(outcome.telegrams, 2);
        EXPECT_EQ(block->result.readout.rows[5].telegram_number, 2);
        EXPECT_EQ(block->result.readout.telegram_count, 2);
        EXPECT_EQ(block->result.readout.telegrams[0].bytes[4], control);
    }
}

}  // namespace
