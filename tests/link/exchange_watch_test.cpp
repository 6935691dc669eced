// What the watch is told of each exchange: one outcome per request from a scripted answer in
// fast timing, with the first byte's time and the echo and late bytes beside it.
#include <gtest/gtest.h>

#include <vector>

#include "mbus/link/exchange_watch.h"
#include "mbus/link/transact.h"
#include "platform/clock.h"
#include "test_support.h"

namespace {

// Records what the watch is told for as long as it lives. The watch holds a pointer to this
// object, so it must stay where it was built; nested ones must end in reverse order, since each
// puts back the watch it found.
struct Watched {
    std::vector<Exchange> seen;
    ExchangeWatch watch;
    const ExchangeWatch* before;
    Watched() {
        // Captures nothing: the object is reached through context, and each exchange is copied
        // into seen.
        watch.exchange = [](void* context, const Exchange& e) { static_cast<Watched*>(context)->seen.push_back(e); };
        watch.context = this;
        // Installed last, once the callback and its context are both set.
        before = watch_exchanges(&watch);
    }
    ~Watched() { watch_exchanges(before); }
};

const Bytes kFrame = long_frame_around(hex("08 05 72 78 56 34 12 8D 41 1E 02 01 00 00 00 04 13 E8 03 00 00"));

// Flips one bit of the checksum, the byte before the stop byte. Length and framing stay whole, so
// only the sum can fail. The frame is taken by value, which leaves kFrame as it was.
Bytes with_bad_sum(Bytes frame) {
    frame[frame.size() - 2] ^= 0x01;
    return frame;
}
Bytes joined(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(ExchangeWatch, EachRequestHasOneOutcomeAndItsAnswersFirstByteTime) {
    struct Case {
        const char* name;
        // Chooses the request, REQ_UD2 or SND_NKE, and is also the value the watch must report.
        bool long_answer;
        std::vector<ScriptedLine::TimedChunk> answer;
        ExchangeResult result;
        int first_byte_ms;  // after the request's wire time; -1 none
    };
    // Chunk times count from the start of the request. Both requests are 5 bytes of 11 bits, and
    // 55 bits at 2400 baud take 23 ms, so a chunk at 40 is a first byte after 17 ms.
    const Case cases[] = {
        {"a data telegram", true, {{40, kFrame}}, ExchangeResult::answered, 40 - 23},
        {"an acknowledgement", false, {{30, hex("E5")}}, ExchangeResult::answered, 30 - 23},
        {"silence", true, {}, ExchangeResult::silent, -1},
        {"a wrong checksum", true, {{40, with_bad_sum(kFrame)}}, ExchangeResult::failed_check, 40 - 23},
        {"a frame cut short", true, {{40, Bytes(kFrame.begin(), kFrame.begin() + 12)}}, ExchangeResult::failed_check,
         40 - 23},
        {"a second, longer answer", true, {{40, joined(kFrame, hex("68 3C 3C 68 08"))}}, ExchangeResult::collision,
         40 - 23},
        {"an acknowledgement with more", false, {{30, hex("E5 E5")}}, ExchangeResult::collision, 30 - 23},
        {"bytes that make no frame", true, {{40, hex("12 34 56 78 9A")}}, ExchangeResult::garbled, 40 - 23},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clock, line and link are new for each case, so bytes left by one answer cannot show up
        // as late bytes in the next.
        VirtualClock clock;
        DebugCapture debug;
        ScriptedLine line;
        LinkContext link{};
        link.port = line.handle();
        link.baud_rate = 2400;
        link.timing = TimingMode::fast;
        Watched w;
        line.answer_timed(c.answer);
        c.long_answer ? build_req_ud2(link, 5, 1) : build_snd_nke(link, 5);
        transact(link);
        // Stops the test here if it fails, because the next line indexes the vector.
        ASSERT_EQ(w.seen.size(), 1u);
        const Exchange& e = w.seen[0];
        EXPECT_EQ(e.result, c.result);
        EXPECT_EQ(e.address, 5);
        EXPECT_EQ(e.long_answer, c.long_answer);
        if (c.first_byte_ms < 0) {
            EXPECT_EQ(e.first_byte_ms, -1);
        } else {
            EXPECT_NEAR(e.first_byte_ms, c.first_byte_ms, 1);
            // 17 ms at 2400 baud are 40 bit times in whole numbers. The tolerance of 3 covers the
            // 1 ms allowed above, which is 2.4 bits.
            EXPECT_NEAR(e.first_byte_bits, c.first_byte_ms * 2400 / 1000, 3);
        }
    }
}

TEST(ExchangeWatch, EchoAndLateBytesAreToldBesideTheOutcome) {
    VirtualClock clock;
    DebugCapture debug;
    ScriptedLine line;
    LinkContext link{};
    link.port = line.handle();
    link.baud_rate = 2400;
    link.timing = TimingMode::fast;
    Watched w;
    // The converter echoes the request, then the device answers.
    build_req_ud2(link, 5, 1);
    // Copied before sending, as the scripted echo must hold the request's very bytes.
    const Bytes request(link.tx, link.tx + link.tx_length);
    line.answer_timed({{23, request}, {60, kFrame}});
    transact(link);
    // Silent within the window (23 + 203 ms); its answer comes just after. The next request
    // would go at once: the caller pauses, so the answer is there before it.
    line.answer_timed({{245, kFrame}});
    // Nothing was built since, so the same REQ_UD2 goes out again.
    transact(link);
    // The silent exchange ends near 226 ms; 40 more pass the 245 at which its answer arrives.
    sleep_ms(40);
    line.answer_timed({{30, hex("E5")}});
    build_snd_nke(link, 5);
    transact(link);
    // A broadcast awaits nothing; its echo waits on the line before the next request.
    build_snd_nke(link, kAddressBroadcast);
    const Bytes broadcast(link.tx, link.tx + link.tx_length);
    line.answer_timed({{23, broadcast}});
    transact(link);
    sleep_ms(40);
    line.answer_timed({{30, hex("E5")}});
    build_snd_nke(link, 5);
    transact(link);
    // One report for each transact above, the broadcast included.
    ASSERT_EQ(w.seen.size(), 5u);
    EXPECT_EQ(w.seen[0].result, ExchangeResult::answered);
    EXPECT_EQ(w.seen[0].echo_bytes, static_cast<int>(request.size()));
    EXPECT_EQ(w.seen[1].result, ExchangeResult::silent);
    EXPECT_EQ(w.seen[1].echo_bytes, 0);
    EXPECT_EQ(w.seen[2].result, ExchangeResult::answered);
    // Late bytes are reported with the exchange that finds them, not with the silent one they
    // belong to.
    EXPECT_EQ(w.seen[2].late_bytes, static_cast<int>(kFrame.size()));
    EXPECT_TRUE(w.seen[2].late_after_unsettled) << "after a silent window, the late bytes are its answer";
    EXPECT_EQ(w.seen[3].result, ExchangeResult::not_awaited);
    EXPECT_EQ(w.seen[4].result, ExchangeResult::answered);
    // No echo of the last request is scripted, so the bytes counted here can only be the
    // broadcast's.
    EXPECT_EQ(w.seen[4].echo_bytes, static_cast<int>(broadcast.size())) << "the broadcast's echo is echo";
    EXPECT_EQ(w.seen[4].late_bytes, 0);
    EXPECT_FALSE(w.seen[4].late_after_unsettled) << "the exchange that awaited an answer before it had one";
}

TEST(ExchangeWatch, WithoutAWatchNothingIsToldAndTheOneBeforeIsPutBack) {
    VirtualClock clock;
    DebugCapture debug;
    ScriptedLine line;
    LinkContext link{};
    link.port = line.handle();
    link.baud_rate = 2400;
    link.timing = TimingMode::fast;
    // Outlives the block, so the record can be checked after the outer watch has gone.
    std::vector<Exchange> outer_seen;
    {
        Watched outer;
        { Watched inner; }
        line.answer_timed({{30, hex("E5")}});
        build_snd_nke(link, 5);
        transact(link);
        outer_seen = outer.seen;
    }
    EXPECT_EQ(outer_seen.size(), 1u) << "the outer watch is back once the inner one ends";
    line.answer_timed({{30, hex("E5")}});
    // Sends the SND_NKE still held in the link.
    transact(link);  // no watch: nothing to tell, nothing fails
}

}  // namespace
