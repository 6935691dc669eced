/*
 * Runs the setting commands against scripted answers and compares the telegrams written, the
 * response text and the last two debug lines with a table. In these cases a command first selects
 * the slave by its secondary address and sends its setting telegram only after the selection was
 * acknowledged. The answers are queued before the command runs, and clock, capture and line are
 * new for each case, so nothing carries over.
 */
#include <gtest/gtest.h>

#include "command_fixtures.h"

namespace {

// Selects 12345678-ABC-1-2: the identification goes out lowest byte first, then 43 04 = 0x0443,
// whose three 5-bit groups 1, 2, 3 give A, B, C, then version 1 and medium 2.
constexpr const char* kSelection = "68 0B 0B 68 53 FD 52 78 56 34 12 43 04 01 02 00 16";

TEST(SettingCommands, ExchangesResponsesAndLines) {
    struct Case {
        const char* command;
        // Meaning depends on the command: an address, the new baud rate, tenths of a degree (-25
        // is -2.5) or a sensor type.
        int parameter;
        // Rate the block is set up with; for SET_BAUDRATE it is the old rate, which the failure
        // line names.
        int baud;
        std::vector<std::vector<Bytes>> answers;  // selection, setting telegram
        const char* setting_telegram;             // nullptr: only the selection is sent
        const char* response;
        const char* line;
    };
    const std::vector<Bytes> ack = {hex("E5")};
    // Nothing arrives, which ends as "No Answer"; the single byte of garbled does arrive but is no
    // E5, which ends as "Unknown".
    const std::vector<Bytes> none = {};
    const std::vector<Bytes> garbled = {hex("00")};
    // A negative offset travels as one two's complement byte: -25 is 256 - 25 = 231 = E7. For
    // temperature and sensor the debug line is the same whether or not the setting telegram was
    // answered, so there only the response tells the two apart. The degree literal is split before
    // "C" because C is a hex digit and would join the \xB0 escape.
    const Case cases[] = {
        {"SET_PRIMARY_ADDRESS", 5, 2400, {ack, ack}, "68 06 06 68 53 FD 51 01 7A 05 21 16", "OK",
         "SET_PRIMARY_ADDRESS: set slave 12345678-ABC-1-2 to address 5"},
        {"SET_PRIMARY_ADDRESS", 5, 2400, {none}, nullptr, "No Answer",
         "SET_PRIMARY_ADDRESS: slave 12345678-ABC-1-2 unavailable"},
        {"SET_PRIMARY_ADDRESS", 5, 2400, {garbled}, nullptr, "Unknown",
         "SET_PRIMARY_ADDRESS: slave 12345678-ABC-1-2 unavailable"},
        {"SET_PRIMARY_ADDRESS", 250, 2400, {ack, none}, "68 06 06 68 53 FD 51 01 7A FA 16 16", "No Answer",
         "SET_PRIMARY_ADDRESS: could not set slave 12345678-ABC-1-2 to primary address"},
        {"SET_BAUDRATE", 2400, 9600, {ack, ack}, "68 03 03 68 73 FD BB 2B 16", "OK",
         "SET_BAUDRATE: set slave 12345678-ABC-1-2 to 2400Bd"},
        {"SET_BAUDRATE", 2400, 9600, {none}, nullptr, "No Answer",
         "SET_BAUDRATE: no answer from slave 12345678-ABC-1-2 with 9600Bd"},
        {"SET_BAUDRATE", 2400, 9600, {ack, garbled}, "68 03 03 68 73 FD BB 2B 16", "Unknown",
         "SET_BAUDRATE: no answer from slave 12345678-ABC-1-2 with 9600Bd"},
        {"SND_UD_SET_TEMP", -25, 2400, {ack, ack}, "68 08 08 68 63 FD 51 41 E7 FA 00 E7 BA 16", "OK",
         "SND_UD_SET_TEMP: set slave 12345678-ABC-1-2 to temperature offset of -2.5 \xB0" "C"},
        {"SND_UD_SET_TEMP", 64, 2400, {ack, none}, "68 08 08 68 63 FD 51 41 E7 FA 00 40 13 16", "No Answer",
         "SND_UD_SET_TEMP: set slave 12345678-ABC-1-2 to temperature offset of 6.4 \xB0" "C"},
        {"SND_UD_SET_TEMP", 15, 2400, {none}, nullptr, "No Answer",
         "SND_UD_SET_TEMP: no answer from slave 12345678-ABC-1-2 "},
        {"SND_UD_SET_SENSOR", 3, 2400, {ack, ack}, "68 0B 0B 68 63 FD 51 41 FC 03 70 79 54 00 03 31 16", "OK",
         "SND_UD_SET_SENSOR: set slave 12345678-ABC-1-2 to sensor type 3"},
        {"SND_UD_SET_SENSOR", 3, 2400, {ack, none}, "68 0B 0B 68 63 FD 51 41 FC 03 70 79 54 00 03 31 16",
         "No Answer", "SND_UD_SET_SENSOR: set slave 12345678-ABC-1-2 to sensor type 3"},
        {"SND_UD_SET_SENSOR", 3, 2400, {none}, nullptr, "No Answer",
         "SND_UD_SET_SENSOR: no answer from slave 12345678-ABC-1-2 "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.command) + " " + c.line);
        VirtualClock clock;
        DebugCapture debug;
        ScriptedLine line;
        for (const auto& answer : c.answers) line.answer(answer);
        auto block = make_block(c.command, line.handle(), "12345678-ABC-1-2", c.parameter, c.baud);
        run_command(*block);

        // Fatal, because writes[1] is read below; it also proves that no setting telegram follows
        // a failed selection.
        ASSERT_EQ(line.writes.size(), c.setting_telegram ? 2u : 1u);
        EXPECT_TRUE(same_bytes(kSelection, line.writes[0]));  // no reset before it
        if (c.setting_telegram) {
            EXPECT_TRUE(same_bytes(c.setting_telegram, line.writes[1]));
        }
        EXPECT_EQ(block->response.view(), c.response);
        // Guards the index size() - 2, which would wrap around with fewer than two lines.
        ASSERT_GE(debug.lines.size(), 2u);
        EXPECT_EQ(debug.lines[debug.lines.size() - 2], c.line);
        EXPECT_EQ(debug.lines.back(), std::string(c.command) + ": response = " + c.response);
    }
}

}  // namespace
