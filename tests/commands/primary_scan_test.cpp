#include <gtest/gtest.h>

#include "command_fixtures.h"
#include "mbus/commands/primary_scan.h"
#include "platform/debug.h"

#include <cerrno>

namespace {

std::unique_ptr<CommandBlock> scan_block(SerialHandle port, int first, int last) {
    return make_block("PRIMARY_SCAN", port, "", primary_scan_parameter(first, last));
}

TEST(PrimaryScan, ResetsAndAsksEveryAddressAndListsWhatPassesTheCheck) {
    VirtualClock clock;
    DebugCapture debug;
    ScriptedLine line;
    Bytes answer = rsp_ud({.id = "12345678", .primary = 0}, simple_records(1, false));
    Bytes garbled = answer;
    garbled[10] &= 0x0F;  // two answers meeting on the line
    line.answer_ack();           // SND_NKE 0
    line.answer({answer});       // REQ_UD2 0
    line.answer_silence();       // SND_NKE 1
    line.answer_silence();       // REQ_UD2 1
    line.answer_ack();           // SND_NKE 2
    line.answer({garbled});      // REQ_UD2 2
    line.answer({garbled});      // ... once more
    auto block = scan_block(line.handle(), 0, 2);
    run_command(*block);

    const char* expected[] = {"10 40 00 40 16", "10 7B 00 7B 16", "10 40 01 41 16", "10 7B 01 7C 16",
                              "10 40 02 42 16", "10 7B 02 7D 16", "10 7B 02 7D 16"};
    ASSERT_EQ(line.writes.size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE("write " + std::to_string(i));
        EXPECT_TRUE(same_bytes(expected[i], line.writes[i]));
    }
    SearchResult result = published_search(*block);
    EXPECT_EQ(found_list(result), std::vector<std::string>{"12345678-ABC-1-2 0"});
    EXPECT_EQ(result.found_count, 1);
    EXPECT_EQ(result.search_state, 2);
    EXPECT_EQ(result.scan_address, 2);
    EXPECT_TRUE(result.search_mask_text.empty()) << "each front end words the address in its own language";
    EXPECT_TRUE(block->response.empty());
    EXPECT_TRUE(lines_in_order(debug.lines, {
        "PRIMARY_SCAN: started, addresses 0..2", "PRIMARY_SCAN: found 12345678-ABC-1-2   0",
        "CHECK_UD2: MBus-Telegram received with errors",
        "PRIMARY_SCAN: address 2 answers with errors (" + std::to_string(2 * garbled.size()) +
            " bytes), more than one device there?",
        "PRIMARY_SCAN: finished"}));
}

TEST(PrimaryScan, ASilentRequestIsRepeatedAsOftenAsTheSearchRepeatsItsProbes) {
    VirtualClock clock;
    ScriptedLine line;
    line.answer_silence();  // SND_NKE 4
    line.answer_silence();  // REQ_UD2 4
    line.answer({rsp_ud({.id = "12345678", .primary = 4}, simple_records(1, false))});  // ... again
    auto block = scan_block(line.handle(), 4, 4);
    block->retries = 1;
    run_command(*block);
    ASSERT_EQ(line.writes.size(), 3u);
    EXPECT_TRUE(same_bytes("10 7B 04 7F 16", line.writes[2]));
    EXPECT_EQ(found_list(published_search(*block)), std::vector<std::string>{"12345678-ABC-1-2 4"});
}

TEST(PrimaryScan, WholeRangeOnTheSimulatedBusFindsTheEdgesAndSkipsACollision) {
    VirtualClock clock;
    DebugCapture debug;
    SimulatedLine line;
    line.add_device("00000001", 0);
    line.add_device("00000007", 7);
    line.add_device("00000250", 250);
    line.add_device("00000091", 9);
    line.add_device("00000092", 9);
    line.open();
    auto block = scan_block(line.handle(), kLowestPrimary, kHighestPrimary);
    run_command(*block);

    SearchResult result = published_search(*block);
    EXPECT_EQ(found_list(result), (std::vector<std::string>{"00000001-PLM-30-0 0", "00000007-PLM-30-0 7",
                                                             "00000250-PLM-30-0 250"}));
    EXPECT_EQ(line.writes.size(), 251u * 2 + 1) << "one more REQ_UD2 at the collision";
    bool collision_reported = false;
    for (const std::string& l : debug.lines) collision_reported |= l.rfind("PRIMARY_SCAN: address 9 answers with errors", 0) == 0;
    EXPECT_TRUE(collision_reported);
}

// A gateway connection that drops after the first address: every later write and read fails
// as the gateway line reports it.
struct DroppingLine {
    int writes = 0;
    static int write(void* c, const uint8_t*, int count) {
        auto* self = static_cast<DroppingLine*>(c);
        if (++self->writes <= 2) return count;
        errno = ECONNRESET;
        return -1;
    }
    static int read(void* c, uint8_t*, int) {
        if (static_cast<DroppingLine*>(c)->writes <= 2) return 0;
        errno = ENOTCONN;
        return -1;
    }
};

TEST(PrimaryScan, ALostLineEndsTheScanInsteadOfWaitingAtEveryAddress) {
#ifdef _WIN32
    GTEST_SKIP() << "no error of the Windows line is known to mean a lost line yet";
#endif
    VirtualClock clock;
    DebugCapture debug;
    DroppingLine dropping;
    static constexpr SerialLineOps kOps = {DroppingLine::write, DroppingLine::read, nullptr};
    SerialHandle port = serial_attach(&kOps, &dropping);
    auto block = scan_block(port, 0, 250);
    run_command(*block);
    EXPECT_EQ(dropping.writes, 3) << "nothing is sent once a write has lost the line";
    EXPECT_EQ(published_search(*block).search_state, kSearchEnded);
    EXPECT_TRUE(debug.contains("PRIMARY_SCAN: the line is unusable, scan ended at address 1"));
    serial_close(port);
}

}  // namespace
