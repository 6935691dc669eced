// The commands that write application data to a meter, and the readout after a reset.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "command_fixtures.h"
#include "mbus/commands/executor_state.h"
#include "mbus/commands/meter_clock.h"
#include "mbus/commands/user_data.h"

namespace {

constexpr const char* kSelection = "68 0B 0B 68 53 FD 52 78 56 34 12 43 04 01 02 00 16";

void set_user_data(CommandBlock& block, uint8_t ci, const Bytes& data) {
    block.user_data.ci = ci;
    block.user_data.length = static_cast<int32_t>(data.size());
    std::copy(data.begin(), data.end(), block.user_data.data);
}

TEST(UserDataCommands, FramesOnTheWire) {
    struct Case {
        const char* what;
        const char* command;
        int parameter;
        int primary;  // -1: by secondary address
        uint8_t ci;   // SND_UD's user data
        const char* data;
        std::vector<std::vector<Bytes>> answers;
        std::vector<const char*> frames;
        UserDataStep step;
        const char* response;
    };
    const std::vector<Bytes> ack = {hex("E5")};
    const std::vector<Bytes> none = {};
    const int new_year = date_time_parameter({2027, 1, 2, 10, 0, false});
    const Case cases[] = {
        {"reset with sub-code, selected", "APPLICATION_RESET", 0x10, -1, 0, "", {ack, ack},
         {kSelection, "68 04 04 68 53 FD 50 10 B0 16"}, UserDataStep::sent, "OK"},
        {"reset without sub-code", "APPLICATION_RESET", kNoSubcode, -1, 0, "", {ack, none},
         {kSelection, "68 03 03 68 53 FD 50 A0 16"}, UserDataStep::sent, "No Answer"},
        {"reset by primary address", "APPLICATION_RESET", 0x50, 5, 0, "", {ack},
         {"68 04 04 68 53 05 50 50 F8 16"}, UserDataStep::sent, "OK"},
        {"date and time", "SET_DATE_TIME", new_year, -1, 0, "", {ack, ack},
         {kSelection, "68 09 09 68 53 FD 51 04 6D 00 2A 62 31 CF 16"}, UserDataStep::sent, "OK"},
        {"records", "SND_UD", 0, -1, 0x51, "01 7A 05", {ack, {hex("E5 E5")}},
         {kSelection, "68 06 06 68 53 FD 51 01 7A 05 21 16"}, UserDataStep::sent, "Unknown"},
        {"broadcast: sent, nothing read", "SND_UD", 0, 255, 0x50, "", {},
         {"68 03 03 68 53 FF 50 A2 16"}, UserDataStep::sent, ""},
        {"no selection, nothing sent", "SET_DATE_TIME", new_year, -1, 0, "", {none}, {kSelection},
         UserDataStep::not_selected, "No Answer"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        VirtualClock clock;
        ScriptedLine line;
        for (const auto& answer : c.answers) line.answer(answer);
        auto block = make_block(c.command, line.handle(), "12345678-ABC-1-2", c.parameter);
        block->by_primary = c.primary >= 0;
        block->primary_address = c.primary;
        if (c.ci) set_user_data(*block, c.ci, hex(c.data));
        auto state = std::make_unique<ExecutorState>();
        run_command(*block, *state);

        ASSERT_EQ(line.writes.size(), c.frames.size());
        for (size_t i = 0; i < c.frames.size(); ++i) EXPECT_TRUE(same_bytes(c.frames[i], line.writes[i])) << i;
        EXPECT_EQ(state->user_data.step, c.step);
        EXPECT_EQ(block->response.view(), c.response);
        if (c.primary == 255) {
            EXPECT_EQ(line.reads_per_write[0], 0);
        }
    }
}

TEST(UserDataCheck, RefusalsNameTheByte) {
    struct Case {
        uint8_t ci;
        std::string data;
        const char* reason;  // "": sent
    };
    std::string too_long;
    for (int i = 0; i < kMaxUserDataBytes + 1; ++i) too_long += "2F ";
    const Case cases[] = {
        {0x51, "", ""},
        {0x51, "04 6D 00 2A 62 31 01 FD 17 00", ""},
        {0x51, "0D 7C 01 41 02 61 62", ""},  // plain-text unit, variable length
        {0x51, "0F 01 02 03", ""},           // manufacturer data to the end
        // Manufacturer data is no VIF block, whatever its bytes, and may be empty.
        {0x51, "0F", ""},
        {0x51, "04 13 01 00 00 00 1F", ""},
        {0x51, "0F 80", ""},
        {0x51, "0F 7C 10 00", ""},
        {0x51, "1F FC 20 01", ""},
        {0x51, "2F 04 6D 00 2A 62 31 7F", ""},  // filler and the global readout request stand alone
        {0x51, "2F 04 6D 00 2A", "record at data byte 2 (DIF 04): its data field runs past the end of the records"},
        {0x55, "01 7A 05", ""},
        {0x50, "", ""},
        {0x50, "10", ""},
        {0x72, "", "CI 72 is not a master-to-slave application CI; SND_UD sends 50 (application reset), 51 and 55 "
                   "(data send)"},
        {0x52, "", "CI 52 (selection) is not sent this way: the selection is the command's own first step"},
        {0xBB, "", "CI BB (baud rate switch) is not sent this way: the line must follow the device to its new rate, "
                   "as the baud-rate setting does"},
        {0x50, "10 20", "an application reset carries at most one sub-code byte: data byte 2 (20) is one too many"},
        {0x51, too_long, "253 data bytes make a frame of 262 bytes, over the 261 of a long frame: data byte 253 is the "
                         "first too many"},
        {0x51, "01 7A 05 04", "record at data byte 4 (DIF 04): no VIF follows of the records"},
        {0x51, "01 7A 05 04 6D 00 2A", "record at data byte 4 (DIF 04): its data field runs past the end of the records"},
        {0x51, "04 ED", "record at data byte 1 (DIF 04): its VIF block runs past the end of the records"},
        {0x51, "84 80", "record at data byte 1 (DIF 84): its DIF block runs past the end of the records"},
        {0x51, "84 80 80 80 80 80 80 80 80 80 80 00 13 00 00 00 00",
         "record at data byte 1 (DIF 84): more than ten DIFEs of the records"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.data);
        const Bytes data = hex(c.data);
        Text255 reason;
        EXPECT_EQ(check_user_data(c.ci, data.data(), static_cast<int>(data.size()), reason), *c.reason == 0);
        EXPECT_EQ(reason.view(), c.reason);
        if (*c.reason == 0) continue;

        // The command itself refuses it too: nothing reaches the line.
        VirtualClock clock;
        ScriptedLine line;
        auto block = make_block("SND_UD", line.handle(), "12345678-ABC-1-2");
        block->user_data.ci = c.ci;
        std::copy(data.begin(), data.begin() + std::min<std::ptrdiff_t>(data.size(), kMaxUserDataBytes),
                  block->user_data.data);
        block->user_data.length = static_cast<int32_t>(data.size());  // one too many is refused unread
        run_command(*block);
        EXPECT_TRUE(line.writes.empty());
    }
}

// A meter with a clock, one without, one whose telegrams are of two types.
constexpr const char* kMeters = TARVO_SOURCE_DIR "/tests/data/clock_and_typed_meters.json";

struct MeterBus {
    VirtualClock clock;
    SimulatedLine line;
    explicit MeterBus(const char* fault = nullptr) {
        std::string error;
        EXPECT_TRUE(sim_load_device_file(line.bus, kMeters, 2400, error)) << error;
        if (fault) {
            EXPECT_TRUE(sim_add_fault(line.bus, fault, error)) << error;
        }
        line.open();
    }
    // A readout, with an application reset of the sub-code first unless none is given.
    std::unique_ptr<CommandBlock> read(const char* secondary, int subcode = kNoSubcode - 1) {
        auto block = make_block("GET_DATA", line.handle(), secondary);
        if (subcode >= kNoSubcode) {
            block->user_data.ci = kCiApplicationReset;
            block->user_data.length = subcode == kNoSubcode ? 0 : 1;
            block->user_data.data[0] = static_cast<uint8_t>(subcode);
        }
        run_readout_block(*block);
        return block;
    }
    bool set_time(const char* secondary, const MeterDateTime& time) {
        auto block = make_block("SET_DATE_TIME", line.handle(), secondary, date_time_parameter(time));
        run_command(*block);
        return block->response == "OK";
    }
};

// The first record's bytes of the readout's only telegram.
std::string first_record(const CommandBlock& block) {
    const ReceivedTelegram& telegram = block.result.readout.telegrams[0];
    EXPECT_EQ(block.result.readout.telegram_count, 1);
    return to_hex(telegram.bytes + kFirstRecordPosition, telegram.length - kFirstRecordPosition - 2);
}

TEST(MeterClock, TheMeterShowsTheTimeItWasSet) {
    MeterBus meters;
    MeterDateTime shown{};
    ASSERT_TRUE(shown_date_time(meters.read("11223344-QQX-1-4")->result.readout, shown));
    EXPECT_EQ(minutes_between({2026, 12, 31, 8, 0, false}, shown), 0);  // not the storage-1 record

    const MeterDateTime sent{2027, 1, 2, 10, 0, false};
    ASSERT_TRUE(meters.set_time("11223344-QQX-1-4", sent));
    const int64_t sent_at = meters.clock.now;
    meters.clock.now += 59000;  // the meter's seconds run on from the minute sent
    ASSERT_TRUE(shown_date_time(meters.read("11223344-QQX-1-4")->result.readout, shown));
    EXPECT_EQ(minutes_between(sent, shown), 1);
    EXPECT_TRUE(took_date_time(sent, shown, meters.clock.now - sent_at));
    // The tolerance: the minute sent up to the exchange's own minutes plus one.
    EXPECT_TRUE(took_date_time(sent, {2027, 1, 2, 10, 1, false}, 0));
    EXPECT_FALSE(took_date_time(sent, {2027, 1, 2, 10, 2, false}, 0));
    EXPECT_TRUE(took_date_time(sent, {2027, 1, 2, 10, 2, false}, 1000));
    EXPECT_FALSE(took_date_time(sent, {2027, 1, 2, 9, 59, false}, 60000));
}

TEST(MeterClock, AMeterThatKeepsItsTimeShowsTheOldOne) {
    MeterBus meters("keeps-time:clock-meter");
    const MeterDateTime sent{2027, 1, 2, 10, 0, false};
    ASSERT_TRUE(meters.set_time("11223344-QQX-1-4", sent));  // acknowledged all the same
    MeterDateTime shown{};
    ASSERT_TRUE(shown_date_time(meters.read("11223344-QQX-1-4")->result.readout, shown));
    EXPECT_EQ(minutes_between({2026, 12, 31, 8, 0, false}, shown), 0);
    EXPECT_FALSE(took_date_time(sent, shown, 10000));
}

TEST(MeterClock, AMeterWithoutClockShowsNone) {
    MeterBus meters;
    ASSERT_TRUE(meters.set_time("22334455-QQX-1-4", {2027, 1, 2, 10, 0, false}));
    MeterDateTime shown{};
    EXPECT_FALSE(shown_date_time(meters.read("22334455-QQX-1-4")->result.readout, shown));
}

TEST(ApplicationReset, SubCodesChooseTheTelegramTypes) {
    const std::string consumption = "04 06 6F 00 00 00";
    const std::string instantaneous = "04 2B 2B 02 00 00";
    MeterBus meters;
    const char* typed = "55667788-QQX-2-4";
    // Plain readouts walk through both types, one a readout; a reset first reads the first.
    EXPECT_EQ(first_record(*meters.read(typed)), consumption);
    EXPECT_EQ(first_record(*meters.read(typed, kNoSubcode)), consumption);
    EXPECT_EQ(first_record(*meters.read(typed)), instantaneous);
    // Type 5 (instantaneous values) alone, readout after readout, until a reset chooses again.
    EXPECT_EQ(first_record(*meters.read(typed, 0x50)), instantaneous);
    EXPECT_EQ(first_record(*meters.read(typed)), instantaneous);
    EXPECT_EQ(first_record(*meters.read(typed, 0x10)), consumption);
    EXPECT_EQ(first_record(*meters.read(typed)), consumption);
    EXPECT_EQ(first_record(*meters.read(typed, 0x00)), consumption);
    EXPECT_EQ(first_record(*meters.read(typed)), instantaneous);
}

}  // namespace
