// Fast timing and the converter's echo, on the virtual clock.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mbus/link/telegrams.h"
#include "mbus/link/transact.h"
#include "test_support.h"

namespace {

struct Bench {
    VirtualClock clock;
    DebugCapture debug;
    ScriptedLine line;
    LinkContext link{};
    explicit Bench(int baud, TimingMode timing = TimingMode::fast) {
        link.port = line.handle();
        link.baud_rate = baud;
        link.timing = timing;
    }
    // Sends the telegram built last and returns the time the exchange took.
    int64_t exchange() {
        int64_t start = clock.now;
        transact(link);
        return clock.now - start;
    }
};

using Chunks = std::vector<ScriptedLine::TimedChunk>;

const Bytes kFrame = long_frame_around(hex("08 05 72 78 56 34 12 8D 41 1E 02 01 00 00 00 04 13 E8 03 00 00"));

Bytes part(const Bytes& bytes, int from, int to) { return Bytes(bytes.begin() + from, bytes.begin() + to); }

Bytes joined(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Per rate: the REQ_UD2's 55 bits on the wire; after them 330 bit times + 50 ms for the first
// byte to start and 11 bit times for it to arrive, and 10 ms of allowance for a loaded machine
// (the window, whose bits are rounded up with the request's, counted from its start); the gap
// of 33 bit times + 20 ms; each rounded up to whole milliseconds.
// A complete long frame is followed by two byte times in which a longer colliding answer
// would show.
struct RateCase {
    int baud, wire_ms, window_ms, gap_ms, tail_ms;
};
const RateCase kRates[] = {
    {300, 184, 1196, 130, 74},
    {2400, 23, 202, 34, 10},
    {9600, 6, 96, 24, 3},
    {38400, 2, 69, 21, 1},
};

TEST(FastTiming, ASilentProbeWaitsTheWireTimeAndTheAnswerWindow) {
    for (const RateCase& r : kRates) {
        SCOPED_TRACE(r.baud);
        Bench b(r.baud);
        b.line.answer_silence();
        build_req_ud2(b.link, 253, 0);
        EXPECT_EQ(b.exchange(), r.wire_ms + r.window_ms);
        EXPECT_EQ(b.clock.sleeps.front(), r.wire_ms);
        EXPECT_EQ(b.link.rx_length, 0);
        EXPECT_TRUE(b.debug.contains("timing fast: no answer after " + std::to_string(r.wire_ms + r.window_ms) + " ms"));
        EXPECT_FALSE(b.debug.contains("RX: ANSWER DATA"));
    }
}

TEST(FastTiming, ExtraWaitLengthensOnlyTheWaitForTheFirstByte) {
    for (int extra : {0, 1, 250, 5000, 9000}) {
        SCOPED_TRACE(extra);
        Bench b(9600);
        b.link.extra_wait_ms = extra;
        b.line.answer_silence();
        build_req_ud2(b.link, 253, 0);
        EXPECT_EQ(b.exchange(), 6 + 96 + (extra > 5000 ? 5000 : extra));
    }
    // A frame cut short still ends one gap after its last byte, whatever the extra wait.
    Bench b(9600);
    b.link.extra_wait_ms = 1000;
    b.line.answer_timed({{20, part(kFrame, 0, 10)}});
    build_req_ud2(b.link, 253, 0);
    EXPECT_EQ(b.exchange(), 20 + 24 + 1);
}

TEST(FastTiming, AnAcknowledgementEndsTheExchangeWhenItIsRead) {
    for (const RateCase& r : kRates) {
        SCOPED_TRACE(r.baud);
        Bench b(r.baud);
        int at = r.wire_ms + r.window_ms / 2;
        b.line.answer_timed({{at, hex("E5")}});
        build_snd_nke(b.link, 254);
        EXPECT_EQ(b.exchange(), at);
        EXPECT_EQ(classify_answer(b.link), acknowledged);
        EXPECT_TRUE(b.debug.contains("timing fast: first byte after " + std::to_string(at) + " ms, 1 bytes"));
    }
}

TEST(FastTiming, AFrameInChunksEndsWithItsLastByteAndOneCutShortAfterTheGap) {
    const int n = static_cast<int>(kFrame.size());
    for (const RateCase& r : kRates) {
        SCOPED_TRACE(r.baud);
        int first = r.wire_ms + 5;
        int second = first + r.gap_ms;  // a pause of exactly the gap still belongs to the answer
        {
            Bench b(r.baud);
            b.line.answer_timed({{first, part(kFrame, 0, 2)}, {second, part(kFrame, 2, 12)}, {second + 1, part(kFrame, 12, n)}});
            build_req_ud2(b.link, 253, 0);
            EXPECT_EQ(b.exchange(), second + 1 + r.tail_ms);
            EXPECT_TRUE(check_ud2(b.link).ok());
        }
        {
            Bench b(r.baud);
            b.line.answer_timed({{first, part(kFrame, 0, 12)}, {second + 2, part(kFrame, 12, n)}});
            build_req_ud2(b.link, 253, 0);
            EXPECT_EQ(b.exchange(), first + r.gap_ms + 1);
            EXPECT_EQ(b.link.rx_length, 12);
            EXPECT_FALSE(check_ud2(b.link).ok());
        }
    }
}

TEST(FastTiming, BytesAfterACompleteFrameAreTakenUntilTheGap) {
    Bench b(9600);
    Bytes longer = joined(kFrame, hex("00 00 16"));  // a second slave's longer answer, ANDed
    b.line.answer_timed({{20, part(longer, 0, static_cast<int>(kFrame.size()))}, {22, part(longer, static_cast<int>(kFrame.size()), static_cast<int>(longer.size()))}});
    build_req_ud2(b.link, 253, 0);
    EXPECT_EQ(b.exchange(), 22 + 24 + 1);
    EXPECT_EQ(b.link.rx_length, static_cast<int>(longer.size()));
    EXPECT_FALSE(check_ud2(b.link).ok());
}

// Bytes waiting before a request came after their exchange: dropped and counted, and the
// request waits for a quiet line, so that the rest of them cannot start its answer. The echo
// of a telegram sent without reading is no late byte.
TEST(FastTiming, LateBytesWaitingBeforeARequestAreDroppedAndTheLineWaitedFor) {
    struct Case {
        const char* what;
        Bytes after_broadcast;  // what the line holds once the broadcast's own wait is over
        bool late;
    };
    const Case cases[] = {
        {"nothing", {}, false},
        {"a late acknowledgement", hex("E5"), true},
        {"the broadcast's echo", hex("10 40 FF 3F 16"), false},
        {"its echo and a late byte", hex("10 40 FF 3F 16 E5"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bench b(9600);
        b.line.answer({c.after_broadcast});
        b.line.answer_timed({{30, hex("E5")}});
        build_snd_nke(b.link, 255);
        b.exchange();
        build_snd_nke(b.link, 254);
        EXPECT_EQ(b.exchange(), 30 + (c.late ? 24 + 1 : 0));
        EXPECT_EQ(classify_answer(b.link), acknowledged);
        EXPECT_EQ(b.link.late_arrivals, c.late ? 1 : 0);
        EXPECT_EQ(b.debug.contains("RX: 1 late bytes flushed\n"), c.late);
    }
}

TEST(FastTiming, BroadcastWaitsItsWireTimeAndOneGap) {
    Bench b(2400);
    build_snd_nke(b.link, 255);
    EXPECT_EQ(b.exchange(), 23 + 34);
    EXPECT_EQ(b.line.reads_per_write, std::vector<int>{0});
}

TEST(FastTiming, NoiseWithoutAFrameEndsAfterTheGap) {
    Bench b(9600);
    b.line.answer_timed({{10, hex("E5")}, {12, hex("00 FF")}});
    build_req_ud2(b.link, 253, 0);
    EXPECT_EQ(b.exchange(), 12 + 24 + 1);
    EXPECT_EQ(b.link.rx_length, 0);
}

TEST(FastTiming, ALineThatNeverStopsTalkingStillEnds) {
    Bench b(9600);
    Chunks endless;
    for (int t = 0; t < 5000; t += 2) endless.push_back({t, hex("00")});
    b.line.answer_timed(endless);
    build_req_ud2(b.link, 253, 0);
    int64_t took = b.exchange();
    EXPECT_LT(took, 1000);
    EXPECT_EQ(b.link.rx_length, 0);
}

TEST(FastTiming, AnAnswerThatArrivesAtTheWindowsEndIsTaken) {
    for (const RateCase& r : kRates) {
        SCOPED_TRACE(r.baud);
        for (int late : {0, 1}) {
            Bench b(r.baud);
            b.line.answer_timed({{r.wire_ms + r.window_ms + late, hex("E5")}});
            build_snd_nke(b.link, 254);
            b.exchange();
            EXPECT_EQ(classify_answer(b.link), late == 0 ? acknowledged : no_answer);
        }
    }
}

// After an exchange that brought bytes but not one whole answer the next request waits for
// one gap of silence; bytes that come meanwhile are the late end of an earlier answer, never
// the next one's. The fast timing needs no wait where the exchange itself ended on such a gap,
// or on a window in which nothing came; the standard timing, whose reads are far apart, waits
// after every exchange without one whole answer.
TEST(QuietLine, TheNextRequestWaitsForAGapAfterAnUnsettledExchangeOnly) {
    struct Case {
        const char* what;
        Bytes first_answer;
        bool fast_waits, standard_waits;
    };
    Bytes failed = kFrame;
    failed[failed.size() - 2] ^= 0x01;  // its checksum: two answers of one length, merged
    const Case cases[] = {
        {"whole frame", kFrame, false, false},
        {"silence", {}, false, true},
        {"frame cut short", part(kFrame, 0, 12), false, true},
        {"frame with a longer tail", joined(kFrame, hex("00 16")), false, true},
        // Ends two byte times after its last byte: a longer colliding answer may still come.
        {"frame that fails its checksum", failed, true, true},
        {"noise", hex("00 FF"), false, true},
    };
    for (TimingMode timing : {TimingMode::fast, TimingMode::standard}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (timing == TimingMode::fast ? ", fast" : ", standard"));
            Bench b(9600, timing);
            if (c.first_answer.empty()) {
                b.line.answer_silence();
            } else if (timing == TimingMode::fast) {
                b.line.answer_timed({{20, c.first_answer}});
            } else {
                b.line.answer({c.first_answer});
            }
            build_req_ud2(b.link, 253, 0);
            b.exchange();
            build_snd_nke(b.link, 255);  // sends and reads nothing: what it takes is its own wait
            int64_t own_wait = timing == TimingMode::fast ? 6 + 24 : 500;
            bool waits = timing == TimingMode::fast ? c.fast_waits : c.standard_waits;
            EXPECT_EQ(b.exchange(), own_wait + (waits ? 24 + 1 : 0));
        }
    }
}

TEST(QuietLine, ALateAnswerIsDroppedAndTheRepeatGetsItsOwn) {
    // The answer to the first REQ_UD2 begins past the window, as a loaded gateway delivers it.
    // The fast timing sends its repeat at once after a silent window; here the late answer has
    // begun when the repeat is due, and is caught before it goes.
    const Bytes own = long_frame_around(hex("08 05 72 20 15 04 7B 27 1C 05 03 02 00 00 00 04 13 01 00 00 00"));
    const int n = static_cast<int>(kFrame.size());
    for (TimingMode timing : {TimingMode::fast, TimingMode::standard}) {
        SCOPED_TRACE(timing == TimingMode::fast ? "fast" : "standard");
        Bench b(9600, timing);
        int late_at = timing == TimingMode::fast ? 6 + 96 + 3 : 500 + 9 * 39 + 3;
        b.line.answer_timed({{late_at, part(kFrame, 0, 10)}, {late_at + 8, part(kFrame, 10, n)}});
        if (timing == TimingMode::fast) b.line.answer_timed({{30, own}}); else b.line.answer({own});
        build_req_ud2(b.link, 253, 0);
        b.exchange();
        EXPECT_EQ(b.link.rx_length, 0);
        if (timing == TimingMode::fast) b.clock.now += 4;
        build_req_ud2(b.link, 253, 0);
        b.exchange();
        EXPECT_TRUE(same_bytes(to_hex(own), b.link.rx, b.link.rx_length));
        if (timing == TimingMode::fast) {
            EXPECT_TRUE(b.debug.contains("RX: 10 late bytes flushed\n"));
            EXPECT_TRUE(b.debug.contains("RX: " + std::to_string(n - 10) + " bytes after the last exchange dropped before the request\n"));
            EXPECT_EQ(b.link.late_arrivals, 1);
        } else {
            EXPECT_TRUE(b.debug.contains("RX: " + std::to_string(n) + " bytes after the last exchange dropped before the request\n"));
        }
        EXPECT_EQ(b.link.fault, LineFault::none);
    }
}

TEST(QuietLine, ALineThatNeverGoesQuietEndsTheExchanges) {
    for (TimingMode timing : {TimingMode::fast, TimingMode::standard}) {
        SCOPED_TRACE(timing == TimingMode::fast ? "fast" : "standard");
        Bench b(9600, timing);
        Chunks endless;
        for (int t = 0; t < 10000; t += 2) endless.push_back({t, hex("00")});
        b.line.answer_timed(endless);
        build_req_ud2(b.link, 253, 0);
        b.exchange();
        build_req_ud2(b.link, 253, 0);
        int64_t took = b.exchange();
        EXPECT_EQ(b.link.fault, LineFault::not_quiet);
        EXPECT_EQ(b.line.writes.size(), 1u) << "the second request is never sent";
        EXPECT_LT(took, 1000);
        EXPECT_EQ(b.link.rx_length, 0);
    }
}

// One noise byte in every exchange, with pauses long enough for the quiet wait between them.
TEST(QuietLine, NoiseInEveryExchangeEndsTheExchangesAfterThirtyTwo) {
    for (TimingMode timing : {TimingMode::fast, TimingMode::standard}) {
        SCOPED_TRACE(timing == TimingMode::fast ? "fast" : "standard");
        Bench b(9600, timing);
        for (int i = 0; i < 40; ++i) {
            if (timing == TimingMode::fast) b.line.answer_timed({{20, hex("3A")}}); else b.line.answer({hex("3A")});
        }
        for (int i = 0; i < 40; ++i) {
            build_req_ud2(b.link, 253, 0);
            b.exchange();
        }
        EXPECT_EQ(b.link.fault, LineFault::not_quiet);
        EXPECT_EQ(b.line.writes.size(), 32u);
    }
    // A whole answer between them starts the count again.
    Bench b(9600);
    for (int i = 0; i < 40; ++i) b.line.answer_timed({{20, i == 20 ? kFrame : hex("3A")}});
    for (int i = 0; i < 40; ++i) {
        build_req_ud2(b.link, 253, 0);
        b.exchange();
    }
    EXPECT_EQ(b.link.fault, LineFault::none);
}

TEST(FastTiming, AFailedReadEndsTheExchangeAsSilence) {
    Bench b(2400);
    b.line.fail_reads = true;
    build_snd_nke(b.link, 254);
    EXPECT_EQ(b.exchange(), 23);
    EXPECT_EQ(classify_answer(b.link), no_answer);
}

// The echo of the request in front of the answer, in both timings and every answer mode.
struct EchoCase {
    const char* what;
    int32_t mode;
    bool split;  // the echo arrives in two chunks, the answer in a third
};

TEST(Echo, IsDroppedInFrontOfEveryKindOfAnswer) {
    const uint8_t mask[8] = {0x12, 0x34, 0x56, 0x78, 0xFF, 0xFF, 0xFF, 0xFF};
    for (TimingMode timing : {TimingMode::standard, TimingMode::fast}) {
        for (const EchoCase& c : {EchoCase{"acknowledgement", single_character, false},
                                  EchoCase{"acknowledgement, echo split", single_character, true},
                                  EchoCase{"long frame", long_frame, false},
                                  EchoCase{"long frame, echo split", long_frame, true}}) {
            SCOPED_TRACE(std::string(c.what) + (timing == TimingMode::fast ? ", fast" : ", standard"));
            Bench b(9600, timing);
            if (c.mode == long_frame) build_req_ud2(b.link, 253, 1); else build_select_secondary(b.link, nullptr, mask);
            Bytes echo(b.link.tx, b.link.tx + b.link.tx_length);
            Bytes answer = c.mode == long_frame ? kFrame : hex("E5");
            if (timing == TimingMode::fast) {
                b.line.answer_timed({{1, part(echo, 0, 3)}, {c.split ? 8 : 1, part(echo, 3, static_cast<int>(echo.size()))}, {40, answer}});
            } else if (c.split) {
                b.line.answer({part(echo, 0, 3), part(echo, 3, static_cast<int>(echo.size())), answer});
            } else {
                b.line.answer({joined(echo, answer)});
            }
            b.exchange();
            EXPECT_TRUE(same_bytes(to_hex(answer), b.link.rx, b.link.rx_length));
            EXPECT_TRUE(b.debug.contains("RX: echo of " + std::to_string(echo.size()) + " bytes dropped\n"));
        }
    }
}

TEST(Echo, OfATelegramSentWithoutReadingIsDroppedWithTheNextOne) {
    for (bool first_echo_lost : {false, true}) {
        SCOPED_TRACE(first_echo_lost);
        Bench b(2400, TimingMode::standard);
        b.line.answer_silence();  // the broadcast reads nothing: its echo waits in the line
        build_snd_nke(b.link, 255);
        b.exchange();
        Bytes echo_broadcast(b.link.tx, b.link.tx + 5);
        build_snd_nke(b.link, 254);
        Bytes echo(b.link.tx, b.link.tx + 5);
        if (!first_echo_lost) echo = joined(echo_broadcast, echo);
        b.line.answer({joined(echo, hex("E5"))});
        b.exchange();
        EXPECT_EQ(classify_answer(b.link), acknowledged);
        EXPECT_EQ(b.line.reads_per_write.back(), 2);  // as without an echo
    }
}

TEST(Echo, AnAnswerThatOnlyStartsLikeTheRequestIsKept) {
    const uint8_t mask[8] = {0x12, 0x34, 0x56, 0x78, 0xFF, 0xFF, 0xFF, 0xFF};
    struct Case {
        const char* what;
        int cut;       // the answer's first chunk
        int length;    // of the answer
    };
    for (TimingMode timing : {TimingMode::standard, TimingMode::fast}) {
        for (const Case& c : {Case{"frame with the request's start", 4, 17}, Case{"start of the request only", 4, 4},
                              Case{"one byte of it", 1, 1}}) {
            SCOPED_TRACE(c.what);
            Bench b(9600, timing);
            build_select_secondary(b.link, nullptr, mask);
            // 68 0B 0B 68 like the selection, then an RSP_UD of the same length
            Bytes answer = long_frame_around(hex("08 05 72 78 56 34 12 8D 41 1E 02"));
            answer.resize(static_cast<size_t>(c.length));
            if (timing == TimingMode::fast) {
                Chunks chunks = {{20, part(answer, 0, c.cut)}};
                if (c.cut < c.length) chunks.push_back({21, part(answer, c.cut, c.length)});
                b.line.answer_timed(chunks);
            } else {
                b.line.answer({part(answer, 0, c.cut), part(answer, c.cut, c.length)});
            }
            b.exchange();
            EXPECT_TRUE(same_bytes(to_hex(answer), b.link.rx, b.link.rx_length));
            EXPECT_EQ(classify_answer(b.link), other_answer);
            for (const std::string& line : b.debug.lines) EXPECT_EQ(line.find("echo"), std::string::npos) << line;
        }
    }
}

}  // namespace

namespace {

// A gateway between the tool and the bus: its round trip joins the answer window, and the
// pieces it forwards may pause longer than the bus's gap without ending the answer.
TEST(GatewayTiming, TheRoundTripJoinsTheWindowAndAnAnswerInPiecesIsReadWhole) {
    const int n = static_cast<int>(kFrame.size());
    struct Case {
        const char* what;
        int round_trip;  // -1: the bus's own line
        int extra_wait;
        Chunks answer;
        int took, rx_length;
    };
    const Case cases[] = {
        {"silent, a gateway 60 ms away", 60, 0, {}, 6 + 96 + 60, 0},
        {"silent, the extra wait on top", 60, 100, {}, 6 + 96 + 60 + 100, 0},
        {"an answer at the window's end", 60, 0, {{6 + 96 + 60, hex("E5")}}, 6 + 96 + 60, 1},
        {"an answer a millisecond later", 60, 0, {{6 + 96 + 61, hex("E5")}}, 6 + 96 + 60, 0},
        // A pause of 40 ms inside the frame: the bus's gap (24 ms) ends it, a gateway's does not.
        {"a frame in two pieces on the bus", -1, 0, {{70, part(kFrame, 0, 12)}, {110, part(kFrame, 12, n)}}, 70 + 24 + 1, 12},
        {"the same over a gateway", 0, 0, {{70, part(kFrame, 0, 12)}, {110, part(kFrame, 12, n)}}, 110 + 3, n},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bench b(9600);
        serial_set_network_round_trip(b.line.handle(), c.round_trip);
        b.link.extra_wait_ms = c.extra_wait;
        b.line.answer_timed(c.answer);
        if (c.answer.size() == 1) build_snd_nke(b.link, 254); else build_req_ud2(b.link, 253, 0);
        EXPECT_EQ(b.exchange(), c.took);
        EXPECT_EQ(b.link.rx_length, c.rx_length);
        EXPECT_EQ(check_ud2(b.link).ok(), c.rx_length == n);
    }
}

}  // namespace
