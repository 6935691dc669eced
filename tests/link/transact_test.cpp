#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "mbus/link/transact.h"
#include "platform/hooks.h"
#include "test_support.h"

namespace {

// Raw-data lines as the link layer hands them out.
struct RawCapture {
    std::vector<std::string> lines;
    RawCapture() {
        set_raw_data_sink(
            [](void* c, const char* label, const uint8_t* bytes, int count) {
                static_cast<RawCapture*>(c)->lines.push_back(label + to_hex(bytes, count));
            },
            this);
    }
    ~RawCapture() { set_raw_data_sink(nullptr, nullptr); }
};

struct Bench {
    VirtualClock clock;
    DebugCapture debug;
    RawCapture raw;
    ScriptedLine line;
    LinkContext link{};
    explicit Bench(int baud = 2400) {
        link.port = line.handle();
        link.baud_rate = baud;
    }
};

// A valid RSP_UD with the given data after CI (header and records).
Bytes rsp_ud(const std::string& data_hex, uint8_t c = 0x08) {
    Bytes body = hex("05 72 " + data_hex);
    body.insert(body.begin(), c);
    return long_frame_around(body);
}

const std::string kHeader = "78 56 34 12 8D 41 1E 02 01 00 00 00";

TEST(Timing, ReplyTimeoutPerRate) {
    struct Case {
        int baud, n, expected;
    };
    const Case cases[] = {
        {2400, 1, 191}, {2400, 261, 1387}, {4800, 261, 1387}, {9600, 1, 86}, {9600, 261, 398},
        {19200, 261, 398}, {38400, 1, 86}, {300, 1, 1186}, {300, 261, 10702}, {1200, 261, 10702},
        {1234, 1, 1186},
    };
    DebugCapture debug;
    for (const Case& c : cases) {
        EXPECT_EQ(reply_timeout_ms(c.baud, c.n), c.expected) << c.baud << " Bd, n = " << c.n;
        EXPECT_EQ(debug.lines.back(), "timeout = " + std::to_string(c.expected) + " ms\n");
    }
}

TEST(Timing, LongestWaitsOfASilentBus) {
    struct Case {
        int baud;
        int32_t mode;
        int settle, pause;
    };
    const Case cases[] = {
        {2400, single_character, 1000, 19}, {2400, long_frame, 1000, 138}, {9600, single_character, 500, 8},
        {9600, long_frame, 500, 39},        {300, long_frame, 1000, 1070}, {38400, long_frame, 500, 39},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.baud);
        Bench b(c.baud);
        b.line.answer_silence();
        if (c.mode == long_frame) build_req_ud2(b.link, 253, 1); else build_snd_nke(b.link, 254);
        transact(b.link);
        std::vector<int> expected(1, c.settle);
        expected.insert(expected.end(), 9, c.pause);
        EXPECT_EQ(b.clock.sleeps, expected);
        EXPECT_EQ(b.line.reads_per_write, std::vector<int>{10});
        EXPECT_EQ(b.raw.lines.back(), "RX:  ");  // the receive line comes even without bytes
    }
}

TEST(Transact, BroadcastTakesTheSettlingDelayAndReadsNothing) {
    Bench b;
    build_snd_nke(b.link, 255);
    transact(b.link);
    EXPECT_EQ(b.clock.sleeps, std::vector<int>{1000});
    EXPECT_EQ(b.line.reads_per_write, std::vector<int>{0});
    EXPECT_EQ(b.raw.lines, std::vector<std::string>{"TX:  10 40 FF 3F 16"});
    EXPECT_EQ(b.link.rx_length, 0);
}

TEST(Transact, AcknowledgementInTheFirstReadEndsOnTheNextEmptyRead) {
    Bench b;
    b.line.answer_ack();
    build_snd_nke(b.link, 254);
    transact(b.link);
    EXPECT_EQ(b.line.reads_per_write, std::vector<int>{2});
    EXPECT_EQ(b.clock.sleeps, (std::vector<int>{1000, 19}));
    EXPECT_EQ(b.link.rx_length, 1);
    EXPECT_EQ(classify_answer(b.link), acknowledged);
    const std::vector<std::string> expected = {
        "TX: 5 Bytes written\n", "10 40 FE 3E 16 ", "timeout = 191 ms\n", "RX: ANSWER ACK", "RX: ANSWER ACK",
        "RX: 1 Bytes readed from MBus", "E5 ",
    };
    EXPECT_EQ(b.debug.lines, expected);
    EXPECT_EQ(b.raw.lines, (std::vector<std::string>{"TX:  10 40 FE 3E 16", "RX:  E5"}));
}

TEST(Transact, ClassifiesSingleCharacterAnswers) {
    struct Case {
        std::vector<Bytes> chunks;
        AnswerKind kind;
    };
    const Case cases[] = {
        {{}, no_answer},
        {{hex("E5")}, acknowledged},
        {{hex("E5 E5")}, other_answer},
        {{hex("E5"), hex(""), hex("E5")}, acknowledged},  // the empty read ends the attempts
        {{hex(""), hex("E5"), hex("E5")}, other_answer},
        {{hex("00")}, other_answer},
    };
    for (const Case& c : cases) {
        Bench b;
        b.line.answer(c.chunks);
        build_snd_nke(b.link, 254);
        transact(b.link);
        EXPECT_EQ(classify_answer(b.link), c.kind) << ::testing::PrintToString(c.chunks.size());
    }
}

TEST(Transact, LongFrameKeepsBytesFromTheFirstStartOn) {
    const Bytes frame = rsp_ud(kHeader + " 04 13 E8 03 00 00");
    struct Case {
        const char* what;
        std::vector<Bytes> chunks;
        bool passes;
        int reads;
    };
    auto part = [&](int from, int to) { return Bytes(frame.begin() + from, frame.begin() + to); };
    int n = static_cast<int>(frame.size());
    Bytes noisy = hex("00 FF 68 12");
    noisy.insert(noisy.end(), frame.begin(), frame.end());
    const Case cases[] = {
        {"whole", {frame}, true, 2},
        {"noise before", {noisy}, true, 2},
        {"start split after two bytes", {part(0, 2), part(2, n)}, true, 3},
        {"start split after one byte", {part(0, 1), part(1, n)}, true, 3},
        {"start split after three bytes", {part(0, 3), part(3, n)}, true, 3},
        {"body split with a pause", {part(0, 10), {}, part(10, n)}, true, 4},
        {"acknowledgement instead", {hex("E5")}, false, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bench b;
        b.line.answer(c.chunks);
        build_req_ud2(b.link, 253, 1);
        transact(b.link);
        EXPECT_EQ(check_ud2(b.link).ok(), c.passes);
        if (c.passes) EXPECT_TRUE(same_bytes(to_hex(frame), b.link.rx, b.link.rx_length));
        else EXPECT_EQ(b.link.rx_length, 0);
        EXPECT_EQ(b.line.reads_per_write.back(), c.reads);
    }
}

TEST(Transact, ReceiveBufferHoldsAtMost512Bytes) {
    Bench b;
    Bytes flood = hex("68 FF FF 68");
    flood.resize(600, 0x16);
    b.line.answer({flood});
    build_req_ud2(b.link, 253, 1);
    transact(b.link);
    EXPECT_EQ(b.link.rx_length, 512);
}

TEST(Transact, ReadFailuresLookLikeASilentBus) {
    Bench b;
    b.line.fail_reads = true;
    build_snd_nke(b.link, 254);
    transact(b.link);
    EXPECT_EQ(classify_answer(b.link), no_answer);
    EXPECT_EQ(b.line.reads_per_write, std::vector<int>{10});
}

// A request that never went out awaits no answer, in either timing and for every answer
// mode; a dropped connection also marks the line lost for the commands that go on asking.
TEST(Transact, AFailedWriteIsTheLinesOutcomeAndAwaitsNothing) {
    struct Case {
        const char* what;
        TimingMode timing;
        int answer_mode;
        int error;
        bool lost;
    };
    const Case cases[] = {
        {"standard, long frame, connection reset", TimingMode::standard, long_frame, ECONNRESET, true},
        {"fast, single character, a full queue", TimingMode::fast, single_character, EAGAIN, false},
        {"standard, send only, pipe closed", TimingMode::standard, send_only, EPIPE, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bench b;
        b.link.timing = c.timing;
        b.line.fail_writes_with = c.error;
        b.line.answer_ack();
        build_req_ud2(b.link, 5, 1);
        b.link.answer_mode = c.answer_mode;
        EXPECT_EQ(transact(b.link), LineOutcome::write_failed);
        EXPECT_EQ(b.link.line_outcome, LineOutcome::write_failed);
        EXPECT_EQ(b.link.rx_length, 0);
        EXPECT_EQ(b.clock.now, 0);
        EXPECT_TRUE(b.line.reads_per_write.empty());
        EXPECT_TRUE(b.raw.lines.empty());  // nothing was sent, so no TX line
        EXPECT_TRUE(b.debug.contains("TX: the write failed, no answer awaited\n"));
        EXPECT_EQ(serial_line_lost(b.link.port), c.lost);
    }
    Bench b;
    b.line.answer_ack();
    build_snd_nke(b.link, 254);
    EXPECT_EQ(transact(b.link), LineOutcome::sent);
    EXPECT_EQ(classify_answer(b.link), acknowledged);
}

// check_ud2 over a received frame, with the lines it writes.
struct CheckCase {
    const char* what;
    Bytes frame;
    bool passes;
    std::vector<std::string> lines;
};

Bytes with_byte(Bytes frame, int index, uint8_t value) {
    frame[static_cast<std::size_t>(index)] = value;
    return frame;
}

TEST(CheckUd2, Checks) {
    const Bytes good = rsp_ud(kHeader + " 04 13 E8 03 00 00");
    const std::string errors = "CHECK_UD2: MBus-Telegram received with errors";
    Bytes l249 = rsp_ud(kHeader + " 0F " + to_hex(Bytes(233, 0x11)));
    Bytes l250 = rsp_ud(kHeader + " 0F " + to_hex(Bytes(234, 0x11)));
    Bytes l255 = rsp_ud(kHeader + " 0F " + to_hex(Bytes(239, 0x11)));
    Bytes trailing = good;
    trailing.push_back(0xE5);
    Bytes header_only = rsp_ud(kHeader);
    Bytes header_cut = rsp_ud(kHeader.substr(0, kHeader.size() - 3));
    Bytes smallest = hex("68 03 03 68 08 05 72 7F 16");
    const std::string too_short = "CHECK_UD2: Telegram too short for the data header\n";
    const CheckCase cases[] = {
        {"valid", good, true, {}},
        {"L = 15, the header alone", header_only, true, {}},
        {"L = 14, the header cut", header_cut, false, {too_short, errors}},
        {"L = 3, 9 bytes", smallest, false, {too_short, errors}},
        {"L = 249, 255 bytes", l249, true, {}},
        {"L = 250, 256 bytes", l250, true, {}},
        {"L = 255, 261 bytes", l255, true, {}},
        {"L = 255 with a byte missing", Bytes(l255.begin() + 1, l255.end()), false,
         {"CHECK_UD2: Error in header\n", "CHECK_UD2: Error in check sum\n", "CHECK_UD2: Error in telegram length\n",
          errors}},
        // a slave with a full buffer (DFC) or alarm data (ACD) answers as validly
        {"DFC bit", rsp_ud(kHeader, 0x18), true, {}},
        {"ACD bit", rsp_ud(kHeader, 0x28), true, {}},
        {"ACD and DFC", rsp_ud(kHeader, 0x38), true, {}},
        {"C 0x48", rsp_ud(kHeader, 0x48), false, {"CHECK_UD2: Error in header\n", errors}},
        {"C 0x09", rsp_ud(kHeader, 0x09), false, {"CHECK_UD2: Error in header\n", errors}},
        {"CI 0x7A", with_byte(rsp_ud(kHeader), 6, 0x7A), false,
         {"CHECK_UD2: Error in header\n", "CHECK_UD2: Error in check sum\n", errors}},
        {"checksum", with_byte(good, static_cast<int>(good.size()) - 2, 0), false,
         {"CHECK_UD2: Error in check sum\n", errors}},
        {"stop byte", with_byte(good, static_cast<int>(good.size()) - 1, 0x17), false,
         {"CHECK_UD2: Error in end-byte (0x16)\n", errors}},
        {"trailing byte", trailing, false,
         {"CHECK_UD2: Error in check sum\n", "CHECK_UD2: Error in end-byte (0x16)\n",
          "CHECK_UD2: Error in telegram length\n", errors}},
        {"nothing", {}, false, {"CHECK_UD2: MBus-Telegram dont received"}},
        // positions before the first byte read as 0, so the empty checksum range passes
        {"single byte", hex("E5"), false,
         {"CHECK_UD2: Error in header\n", "CHECK_UD2: Error in end-byte (0x16)\n",
          "CHECK_UD2: Error in telegram length\n", errors}},
    };
    EXPECT_EQ(header_only.size(), 21u);
    EXPECT_EQ(l249.size(), 255u);
    EXPECT_EQ(l250.size(), 256u);
    EXPECT_EQ(l255.size(), 261u);
    for (const CheckCase& c : cases) {
        SCOPED_TRACE(c.what);
        LinkContext link{};
        std::copy(c.frame.begin(), c.frame.end(), link.rx);
        link.rx_length = static_cast<int32_t>(c.frame.size());
        DebugCapture debug;
        EXPECT_EQ(check_ud2(link).ok(), c.passes);
        EXPECT_EQ(debug.lines, c.lines);
    }
}

TEST(CheckUd2, AnApplicationErrorIsASoundFrameOfItsOwnKind) {
    struct Case {
        const char* what;
        Bytes frame;
        bool application_error;
    };
    const Case cases[] = {
        {"busy", long_frame_around(hex("08 05 70 08")), true},
        {"no code, ACD", long_frame_around(hex("28 05 70")), true},
        {"data", rsp_ud(kHeader), false},
        {"bad checksum", with_byte(long_frame_around(hex("08 05 70 08")), 8, 0), false},
        {"C 0x53", long_frame_around(hex("53 05 70 08")), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LinkContext link{};
        std::copy(c.frame.begin(), c.frame.end(), link.rx);
        link.rx_length = static_cast<int32_t>(c.frame.size());
        EXPECT_EQ(is_application_error_answer(link), c.application_error);
    }
}

// The bits name the failed checks; asking for them alone writes nothing.
TEST(CheckUd2, FaultsAreValuesWithoutLines) {
    Bytes trailing = rsp_ud(kHeader + " 04 13 E8 03 00 00");
    trailing.push_back(0xE5);
    LinkContext link{};
    std::copy(trailing.begin(), trailing.end(), link.rx);
    link.rx_length = static_cast<int32_t>(trailing.size());
    DebugCapture debug;
    Ud2Faults faults = ud2_faults(link);
    EXPECT_EQ(faults.bits, unsigned{ud2_checksum | ud2_end_byte | ud2_length});
    EXPECT_TRUE(debug.lines.empty());
    EXPECT_EQ(ud2_faults(LinkContext{}).bits, unsigned{ud2_nothing_received});
}

TEST(LogHex, UpperCaseWithATrailingBlank) {
    DebugCapture debug;
    const uint8_t bytes[] = {0x0a, 0xff, 0x00};
    log_hex(bytes, 3);
    EXPECT_EQ(debug.lines, std::vector<std::string>{"0A FF 00 "});
}

}  // namespace
