#include <gtest/gtest.h>

#include "command_fixtures.h"
#include "mbus/commands/readout.h"
#include "platform/debug.h"

namespace {

constexpr const char* kDevice = "12345678-ABC-1-2";
constexpr const char* kSelection = "68 0B 0B 68 53 FD 52 78 56 34 12 43 04 01 02 00 16";
constexpr const char* kFcb1 = "10 7B FD 78 16";
constexpr const char* kFcb0 = "10 5B FD 58 16";

struct ReadoutRun {
    VirtualClock clock;
    DebugCapture debug;
    ScriptedLine line;
    std::unique_ptr<CommandBlock> block;
    ReadoutOutcome outcome;

    ReadoutRun() {
        line.answer_silence();  // SND_NKE to 255
        line.answer_ack();      // selection
    }
    void telegram(const std::string& records, uint8_t access = 0) {
        line.answer({rsp_ud({.access = access}, records)});
    }
    void run(int parameter = 0) {
        block = make_block("GET_DATA", line.handle(), kDevice, parameter);
        outcome = run_readout_block(*block);
    }
    int rows() const {
        int n = 0;
        while (n < kMaxRows && block->result.readout.rows[n].telegram_number != 0) ++n;
        return n;
    }
    const RecordRow& row(int i) const { return block->result.readout.rows[i]; }
    int requests() const { return static_cast<int>(line.writes.size()) - 2; }
};

TEST(Readout, ASilentRequestIsRepeatedWithTheSameFcbAsRetriesSays) {
    for (int retries : {0, 1, 2}) {
        SCOPED_TRACE(retries);
        ReadoutRun run;
        run.line.answer_silence();
        run.telegram(simple_records(2, true));
        run.line.answer_silence();
        run.telegram(simple_records(1, false));
        run.block = make_block("GET_DATA", run.line.handle(), kDevice);
        run.block->retries = retries;
        run.outcome = run_readout_block(*run.block);
        std::vector<std::string> requests;
        for (std::size_t i = 2; i < run.line.writes.size(); ++i) requests.push_back(to_hex(run.line.writes[i]));
        if (retries == 0) {
            EXPECT_EQ(requests, (std::vector<std::string>{to_hex(hex(kFcb1))}));
            EXPECT_FALSE(run.outcome.valid);
        } else {
            EXPECT_EQ(requests, (std::vector<std::string>{to_hex(hex(kFcb1)), to_hex(hex(kFcb1)), to_hex(hex(kFcb0)),
                                                          to_hex(hex(kFcb0))}));
            EXPECT_TRUE(run.outcome.valid);
            EXPECT_EQ(run.outcome.telegrams, 2);
        }
    }
}

TEST(Readout, OneTelegramOfTwelveRecords) {
    ReadoutRun run;
    run.telegram(simple_records(12, false));
    run.run();

    ASSERT_EQ(run.line.writes.size(), 3u);
    EXPECT_TRUE(same_bytes("10 40 FF 3F 16", run.line.writes[0]));
    EXPECT_TRUE(same_bytes(kSelection, run.line.writes[1]));
    EXPECT_TRUE(same_bytes(kFcb1, run.line.writes[2]));
    EXPECT_EQ(run.line.reads_per_write[0], 0);  // the broadcast is not answered: nothing read
    ASSERT_EQ(run.rows(), 12);
    for (int i = 0; i < 12; ++i) {
        EXPECT_EQ(run.row(i).telegram_number, 1);
        EXPECT_EQ(run.row(i).record_number, i + 1);
    }
    EXPECT_FALSE(run.row(0).description.empty());
    EXPECT_EQ(run.block->result.readout.header.secondary_address.view(), kDevice);
    EXPECT_EQ(run.block->result.readout.header.primary_address.view(), "5");
    EXPECT_TRUE(run.block->response.empty());  // no response step
    EXPECT_TRUE(run.outcome.valid);
    EXPECT_FALSE(run.outcome.cut_short);
    EXPECT_EQ(run.outcome.rows, 12);
    EXPECT_EQ(run.debug.lines.back(), "GET_DATA: got 1 data-telegram(s) from slave 12345678-ABC-1-2");
    const RecordRow& first = run.row(0);
    EXPECT_TRUE(lines_in_order(run.debug.lines, {
        "secAdr = 12345678-ABC-1-2   primAdr = 5   access = 0   status = no error  \n",
        std::string("1/1\t") + first.description.c_str() + "\t" + first.unit.c_str() + "\t" + first.value.c_str() + " \n",
        std::string(first.record_info.c_str()) + "\n"}));
    // The reset takes exactly the settling delay of 2400 Bd.
    EXPECT_EQ(run.clock.sleeps.front(), 1000);
}

// L = 250 and 255: the longest frames are read like any other, in chunks as a line gives them.
TEST(Readout, TheLongestTelegramsAreRead) {
    for (int filler : {234, 239}) {
        ReadoutRun run;
        Bytes frame = rsp_ud({}, "0F " + to_hex(Bytes(static_cast<std::size_t>(filler), 0x5A)));
        ASSERT_EQ(frame.size(), filler == 234 ? 256u : 261u);
        run.line.answer({Bytes(frame.begin(), frame.begin() + 100), Bytes(frame.begin() + 100, frame.end())});
        run.run();
        SCOPED_TRACE(frame.size());
        EXPECT_TRUE(run.outcome.valid);
        EXPECT_EQ(run.outcome.telegrams, 1);
        EXPECT_EQ(run.rows(), 1);
        EXPECT_EQ(run.block->result.readout.header.secondary_address.view(), kDevice);
    }
}

TEST(Readout, TelegramsFollowWithAlternatingFcbWhileMoreRecordsFollow) {
    ReadoutRun run;
    run.telegram(simple_records(2, true), 1);
    run.telegram(simple_records(3, true), 2);
    run.telegram(simple_records(1, false), 3);
    run.run();
    ASSERT_EQ(run.requests(), 3);
    EXPECT_TRUE(same_bytes(kFcb1, run.line.writes[2]));
    EXPECT_TRUE(same_bytes(kFcb0, run.line.writes[3]));
    EXPECT_TRUE(same_bytes(kFcb1, run.line.writes[4]));
    // The 1F record that announces more counts as a record of its telegram.
    ASSERT_EQ(run.rows(), 3 + 4 + 1);
    EXPECT_EQ(run.row(3).telegram_number, 2);
    EXPECT_EQ(run.row(3).record_number, 1);
    EXPECT_EQ(run.row(7).telegram_number, 3);
    EXPECT_EQ(run.block->result.readout.header.access_number.view(), "3");
    EXPECT_EQ(run.debug.lines.back(), "GET_DATA: got 3 data-telegram(s) from slave 12345678-ABC-1-2");
}

TEST(Readout, TheTelegramLimitEndsTheReadout) {
    ReadoutRun run;
    for (int i = 0; i < 5; ++i) run.telegram(simple_records(1, i < 4));
    run.run(2);
    EXPECT_EQ(run.requests(), 2);
    EXPECT_EQ(run.debug.lines.back(), "GET_DATA: got 2 data-telegram(s) from slave 12345678-ABC-1-2");
}

TEST(Readout, AnInvalidTelegramEndsTheReadoutAndIsNumbered) {
    Bytes broken = rsp_ud({}, simple_records(1, false));
    broken[broken.size() - 2] ^= 0xFF;
    struct Case {
        const char* what;
        std::vector<std::vector<Bytes>> answers;  // to the requests
        int rows;
        const char* line;
    };
    const Case cases[] = {
        {"second fails its check", {{rsp_ud({.access = 7}, simple_records(2, true))}, {broken}}, 3,
         "GET_DATA: data-telegram 2 from slave 12345678-ABC-1-2 invalid"},
        {"no answer", {{}}, 0, "GET_DATA: data-telegram 1 from slave 12345678-ABC-1-2 invalid"},
        {"an acknowledgement instead", {{hex("E5")}}, 0,
         "GET_DATA: data-telegram 1 from slave 12345678-ABC-1-2 invalid"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ReadoutRun run;
        for (const auto& answer : c.answers) run.line.answer(answer);
        run.run();
        EXPECT_EQ(run.requests(), static_cast<int>(c.answers.size()));  // not requested again
        EXPECT_EQ(run.rows(), c.rows);
        EXPECT_EQ(run.debug.lines.back(), c.line);
        EXPECT_FALSE(run.outcome.valid);
        EXPECT_EQ(run.block->result.readout.header.access_number.view(), c.rows ? "7" : "");
    }
}

TEST(Readout, EachReadoutStartsFromAnEmptyTable) {
    VirtualClock clock;
    DebugCapture debug;
    ScriptedLine line;
    auto script = [&](std::vector<Bytes> answer) {
        line.answer_silence();
        line.answer_ack();
        line.answer(std::move(answer));
    };
    script({rsp_ud({}, simple_records(20, false))});
    script({rsp_ud({}, simple_records(5, false))});
    script({});
    auto block = make_block("GET_DATA", line.handle(), kDevice);
    run_command(*block);
    EXPECT_EQ(block->result.readout.rows[19].telegram_number, 1);
    run_command(*block);
    EXPECT_EQ(block->result.readout.rows[4].record_number, 5);
    EXPECT_EQ(block->result.readout.rows[5].telegram_number, 0);
    run_command(*block);
    EXPECT_EQ(block->result.readout.rows[0].telegram_number, 0);
    EXPECT_TRUE(block->result.readout.header.secondary_address.empty());
    EXPECT_TRUE(block->result.readout.header.status.empty());
}

TEST(Readout, ThreeHundredRecordsStoreTwoHundredFiftyAndLogEvery) {
    ReadoutRun run;
    for (int i = 0; i < 4; ++i) run.telegram(simple_records(i < 3 ? 74 : 75, i < 3));  // 75 rows each
    run.run();
    EXPECT_EQ(run.requests(), 4);
    ASSERT_EQ(run.rows(), 250);
    EXPECT_EQ(run.row(249).telegram_number, 4);
    EXPECT_EQ(run.row(249).record_number, 25);
    EXPECT_TRUE(run.debug.contains("4/75\t" + std::string(run.row(0).description.c_str()) + "\t" +
                                   run.row(0).unit.c_str() + "\t74 \n"));
    EXPECT_TRUE(run.outcome.valid);
    EXPECT_EQ(run.debug.lines.back(), "GET_DATA: got 4 data-telegram(s) from slave 12345678-ABC-1-2");
}

// A device that announces more records in every telegram: the readout ends once the table is
// full at the end of a telegram, or after 250 telegrams, and counts as a success.
TEST(Readout, ADeviceThatAlwaysAnnouncesMoreIsReadUntilTheTableIsFull) {
    struct Case {
        const char* what;
        int records_per_telegram;
        int requests;
        const char* bound_line;
    };
    const Case cases[] = {
        {"table fills in the fourth telegram", 70, 4,
         "GET_DATA: record table full (250 rows) after data-telegram 4 from slave 12345678-ABC-1-2, no further telegrams requested"},
        {"table fills exactly", 49, 5,  // 50 rows each
         "GET_DATA: record table full (250 rows) after data-telegram 5 from slave 12345678-ABC-1-2, no further telegrams requested"},
        {"one record a telegram", 0, 250,
         "GET_DATA: record table full (250 rows) after data-telegram 250 from slave 12345678-ABC-1-2, no further telegrams requested"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ReadoutRun run;
        for (int i = 0; i < 300; ++i) run.telegram(simple_records(c.records_per_telegram, true));
        run.run();
        EXPECT_EQ(run.requests(), c.requests);
        EXPECT_EQ(run.rows(), 250);
        ASSERT_GE(run.debug.lines.size(), 2u);
        EXPECT_EQ(run.debug.lines[run.debug.lines.size() - 2], c.bound_line);
        char success[96];
        std::snprintf(success, sizeof success, "GET_DATA: got %d data-telegram(s) from slave %s", c.requests, kDevice);
        EXPECT_EQ(run.debug.lines.back(), success);
        EXPECT_TRUE(run.outcome.valid);
        EXPECT_TRUE(run.outcome.cut_short);
        EXPECT_EQ(run.outcome.rows, 250);
    }
}

}  // namespace
