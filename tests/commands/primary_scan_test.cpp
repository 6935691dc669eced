#include <gtest/gtest.h>

#include "command_fixtures.h"
#include "mbus/commands/primary_scan.h"
#include "platform/debug.h"

#include <cerrno>

namespace {

std::unique_ptr<CommandBlock> scan_block(SerialHandle port, int first, int last) {
    return make_block("PRIMARY_SCAN", port, "", primary_scan_parameter(first, last));
}

// Exchanges at address 4, as sent.
constexpr const char* kReset = "10 40 04 44 16";
constexpr const char* kRequest = "10 7B 04 7F 16";
const std::string kConfirm = selection_hex("12 34 56 78 04 43 01 02");  // 12345678-ABC-1-2

Bytes device_answer() { return rsp_ud({.id = "12345678", .primary = 4}, simple_records(1, false)); }
Bytes garbled_answer() {
    Bytes garbled = device_answer();
    garbled[10] &= 0x0F;  // two answers meeting on the line
    return garbled;
}
Bytes nameless_answer() {
    return rsp_ud({.id = "12345678", .manufacturer = 0x0000, .primary = 4}, simple_records(1, false));
}

// One address, answered as scripted (an empty answer is silence): the exchanges made and what
// the scan makes of them.
struct AddressCase {
    const char* name;
    bool full;
    int retries;
    std::vector<Bytes> answers;
    std::vector<std::string> writes;
    bool listed;
    int unread = -1;  // an UnreadReason, or -1: not reported
};

TEST(PrimaryScan, EachAddressIsResetFirstAndReadOnlyWhereTheResetWasAnswered) {
    const Bytes ack = hex("E5");
    const Bytes none;
    const int no_data = static_cast<int>(UnreadReason::no_data);
    const int garbled = static_cast<int>(UnreadReason::garbled);
    const AddressCase cases[] = {
        {"silent reset, no request", false, 0, {none}, {kReset}, false},
        {"a silent reset is repeated as retries says", false, 1, {none, none}, {kReset, kReset}, false},
        {"answered on the repeat", false, 1, {none, ack, device_answer(), ack},
         {kReset, kReset, kRequest, kConfirm}, true},
        {"E5, data, confirmed", false, 0, {ack, device_answer(), ack}, {kReset, kRequest, kConfirm}, true},
        {"a garbled reset still asks for data", false, 0, {hex("E4"), device_answer(), ack},
         {kReset, kRequest, kConfirm}, true},
        {"full: silent reset, silent request repeated", true, 1, {none, none, none},
         {kReset, kRequest, kRequest}, false},
        {"full: a silent reset is sent once", true, 1, {none, device_answer(), ack}, {kReset, kRequest, kConfirm}, true},
        // A lost answer, or a device that sends no data: the address is asked again at the end,
        // and told when that brings nothing.
        {"acknowledges the reset, sends no data", false, 1, {ack, none, none, none, none},
         {kReset, kRequest, kRequest, kReset, kReset}, false, no_data},
        {"its data came on the look at the end", false, 1, {ack, none, none, ack, device_answer(), ack},
         {kReset, kRequest, kRequest, kReset, kRequest, kConfirm}, true},
        {"answers that never check", false, 0, {ack, garbled_answer(), garbled_answer()},
         {kReset, kRequest, kRequest}, false, garbled},
        {"a disturbed answer asked for again", false, 0, {ack, garbled_answer(), device_answer(), ack},
         {kReset, kRequest, kRequest, kConfirm}, true},
        {"no manufacturer letters", false, 0, {ack, nameless_answer()}, {kReset, kRequest}, false,
         static_cast<int>(UnreadReason::not_a_device)},
        {"its own address unacknowledged", false, 0, {ack, device_answer(), none}, {kReset, kRequest, kConfirm},
         false, static_cast<int>(UnreadReason::unconfirmed)},
    };
    for (const AddressCase& c : cases) {
        SCOPED_TRACE(c.name);
        VirtualClock clock;
        ScriptedLine line;
        for (const Bytes& a : c.answers) a.empty() ? line.answer_silence() : line.answer({a});
        auto block = make_block("PRIMARY_SCAN", line.handle(), "", primary_scan_parameter(4, 4, c.full));
        block->retries = c.retries;
        run_command(*block);

        ASSERT_EQ(line.writes.size(), c.writes.size());
        for (size_t i = 0; i < c.writes.size(); ++i) EXPECT_TRUE(same_bytes(c.writes[i], line.writes[i])) << i;
        SearchResult result = published_search(*block);
        EXPECT_EQ(found_list(result), c.listed ? std::vector<std::string>{"12345678-ABC-1-2 4"} : std::vector<std::string>{});
        EXPECT_EQ(result.scan_address, 4);
        EXPECT_TRUE(result.search_mask_text.empty()) << "each front end words the address in its own language";
        EXPECT_EQ(result.search_state, kSearchEnded);
        ASSERT_EQ(result.unread_count, c.unread < 0 ? 0 : 1);
        if (c.unread < 0) continue;
        EXPECT_EQ(result.unread[0].address, 4);
        EXPECT_EQ(static_cast<int>(result.unread[0].reason), c.unread);
        const bool names_address = result.unread[0].reason == UnreadReason::unconfirmed;
        EXPECT_EQ(result.unread[0].secondary.view(), names_address ? "12345678-ABC-1-2" : "");
    }
}

// Addresses 4..6 with one repeat allowed: only the first silent address is repeated until the
// line loses an answer; then every address that stayed silent is asked again at the end.
TEST(PrimaryScan, SilentAddressesAreRepeatedOnlyOnceTheLineHasLostAnAnswer) {
    const Bytes ack = hex("E5");
    const Bytes none;
    const Bytes at_5 = rsp_ud({.id = "55555555", .primary = 5}, simple_records(1, false));
    const Bytes at_6 = rsp_ud({.id = "66666666", .primary = 6}, simple_records(1, false));
    Bytes failed_6 = at_6;
    failed_6[failed_6.size() - 2] ^= 0x01;  // its checksum
    struct Case {
        const char* name;
        bool always;
        std::vector<Bytes> answers;  // in the order of the writes; empty: silence
        std::vector<std::string> found;
        int writes;
        RepeatCause cause;
        int probed_again, last_try;
    };
    const Case cases[] = {
        {"clean", false, {none, none, none, ack, at_6, ack}, {"66666666-ABC-1-2 6"}, 6, RepeatCause::none, 0, 0},
        // 6's data fails its check once: 4 and 5 are asked again, and 5 answers on its last try.
        {"failed frame", false,
         {none, none, none, ack, failed_6, at_6, ack, none, none, none, ack, at_5, ack},
         {"66666666-ABC-1-2 6", "55555555-ABC-1-2 5"}, 13, RepeatCause::failed_frame, 2, 1},
        // Every silent address repeated, none asked again at the end.
        {"always", true, {none, none, none, ack, at_5, ack, ack, at_6, ack},
         {"55555555-ABC-1-2 5", "66666666-ABC-1-2 6"}, 9, RepeatCause::always, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VirtualClock clock;
        ScriptedLine line;
        for (const Bytes& a : c.answers) a.empty() ? line.answer_silence() : line.answer({a});
        auto block = make_block("PRIMARY_SCAN", line.handle(), "", primary_scan_parameter(4, 6));
        block->retries = 1;
        block->retries_always = c.always ? 1 : 0;
        run_command(*block);
        SearchResult result = published_search(*block);
        EXPECT_EQ(found_list(result), c.found);
        EXPECT_EQ(line.writes.size(), static_cast<size_t>(c.writes));
        EXPECT_EQ(result.repeat_cause, c.cause);
        EXPECT_EQ(result.probed_again, c.probed_again);
        EXPECT_EQ(result.last_try_answers, c.last_try);
    }
}

TEST(PrimaryScan, WholeRangeOnTheSimulatedBusFindsTheEdgesAndReportsACollision) {
    VirtualClock clock;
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
    EXPECT_EQ(line.writes.size(), 251u + 3 * 2 + 2) << "a reset at each address, request and confirmation at "
                                                        "each device, two requests at the collision";
    ASSERT_EQ(result.unread_count, 1);
    EXPECT_EQ(result.unread[0].address, 9);
    EXPECT_EQ(result.unread[0].reason, UnreadReason::garbled);
}

// Two devices at one address whose answers, ANDed on the bus, make a sound frame of a number
// neither has: its own address draws no acknowledgement, so nothing is invented.
TEST(PrimaryScan, AMergedPairAtOneAddressListsNoInventedDeviceAndIsReported) {
    VirtualClock clock;
    SimulatedLine line;
    line.add_device("21040117", 3);
    line.add_device("00000005", 5);
    std::string error;
    ASSERT_TRUE(sim_add_fault(line.bus, "merged-pair:21040117", error)) << error;
    line.open();
    auto block = scan_block(line.handle(), 0, 6);
    run_command(*block);

    SearchResult result = published_search(*block);
    EXPECT_EQ(found_list(result), std::vector<std::string>{"00000005-PLM-30-0 5"});
    ASSERT_EQ(result.unread_count, 1);
    EXPECT_EQ(result.unread[0].address, 3);
    EXPECT_EQ(result.unread[0].reason, UnreadReason::unconfirmed);
    const std::string named(result.unread[0].secondary.view());
    EXPECT_EQ(named.rfind("210401", 0), 0u) << named;
    for (const SimDevice& device : line.bus.devices) EXPECT_NE(named, sim_secondary_text(device));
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
    EXPECT_TRUE(debug.contains("PRIMARY_SCAN: the line is unusable, scan ended at address 2"));
    serial_close(port);
}

}  // namespace
