// What the line makes of answers: collisions, faults, timing.
#include <algorithm>

#include "sim/sim_internal.h"
#include "sim_fixture.h"

namespace {

TEST(SimCollision, SpaceBitsWinAsABitwiseAndOfAlignedAnswers) {
    struct Case {
        const char* what;
        std::vector<const char*> answers;
        std::vector<int> skews;
        const char* merged;
    };
    const Case cases[] = {
        {"one answer passes unchanged", {"68 01 16"}, {0}, "68 01 16"},
        {"two E5 read as one", {"E5", "E5"}, {0, 0}, "E5"},
        {"aligned bytes are ANDed, the longer tail stays", {"68 0F 16", "68 F3"}, {0, 0}, "68 03 16"},
        // E5 one bit time after E5: the second start bit eats the first's data bits.
        {"one bit of skew garbles two E5", {"E5", "E5"}, {0, 1}, "C0"},
        {"a skew on both is the same as none", {"E5", "E5"}, {3, 3}, "E5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::vector<uint8_t>> answers;
        for (const char* a : c.answers) answers.push_back(hex(a));
        EXPECT_TRUE(same_bytes(hex(c.merged), sim_collide(answers, c.skews)));
    }
}

TEST(SimCollision, SeveralRspUdOnTheBusFailTheirChecksum) {
    SimBus bus;
    sim_demo_bus(bus, 2400);
    Bytes merged = ask_bus(bus, req_ud2(254, 1));
    ASSERT_GE(merged.size(), 21u);
    EXPECT_FALSE(valid_rsp_ud(merged)) << hex_text(merged);
    // Each device on its own gives a good frame.
    EXPECT_TRUE(valid_rsp_ud(ask_bus(bus, req_ud2(1, 0))));
}

constexpr const char* kOneDevice = R"({"devices": [
  {"name": "meter", "id": "12345678", "manufacturer": "ABC", "version": 1, "medium": 2, "primary": 1,
   "records": [{"dif": "0C", "vif": "13", "value": "00001234"}, {"dif": "02", "vif": "FD", "vife": ["17"], "value": 0}]},
  {"name": "second", "id": "22345678", "manufacturer": "ABC", "version": 1, "medium": 2, "primary": 2,
   "records": [{"dif": "0C", "vif": "13", "value": "00000001"}]}
]})";

SimBus faulty_bus(std::initializer_list<const char*> faults, uint64_t seed = 1) {
    SimBus bus = bus_from(kOneDevice);
    bus.seed = seed;
    std::string error;
    for (const char* fault : faults) EXPECT_TRUE(sim_add_fault(bus, fault, error)) << fault << ": " << error;
    return bus;
}

// The answer without faults, from a bus in the same state.
Bytes clean_answer(const Bytes& request) {
    SimBus bus = bus_from(kOneDevice);
    return ask_bus(bus, request);
}

SimAnswer answer_of(SimBus& bus, const Bytes& request, int baud = 2400) {
    SimAnswer answer;
    sim_handle_request(bus, request.data(), static_cast<int>(request.size()), baud, answer);
    return answer;
}

TEST(SimFaults, DropLosesTheAnswerButTheDeviceActed) {
    SimBus bus = faulty_bus({"drop:1"});
    EXPECT_TRUE(ask_bus(bus, req_ud2(1, 1)).empty());
    EXPECT_EQ(bus.devices[0].access, 1) << "the lost answer used access number 0";
}

TEST(SimFaults, ChecksumSpoilsFramesOnly) {
    SimBus bus = faulty_bus({"checksum:1"});
    Bytes good = clean_answer(req_ud2(1, 1));
    Bytes bad = ask_bus(bus, req_ud2(1, 1));
    ASSERT_EQ(bad.size(), good.size());
    EXPECT_NE(bad[bad.size() - 2], good[good.size() - 2]);
    EXPECT_TRUE(std::equal(good.begin(), good.end() - 2, bad.begin()));
    EXPECT_TRUE(same_bytes(kAck, ask_bus(bus, snd_nke(1))));
}

TEST(SimFaults, NoiseAddsOneToThreeBytesBeforeOrInsideTheAnswer) {
    SimBus bus = faulty_bus({"noise:1"});
    Bytes good = clean_answer(req_ud2(1, 1));
    bool before_seen = false;
    bool inside_seen = false;
    for (int i = 0; i < 40; ++i) {
        Bytes noisy = ask_bus(bus, req_ud2(1, 0));  // the same FCB repeats the same frame
        size_t extra = noisy.size() - good.size();
        ASSERT_GE(extra, 1u);
        ASSERT_LE(extra, 3u);
        // The answer is still there once the inserted run is taken out.
        bool found = false;
        for (size_t at = 0; at + extra <= noisy.size() && !found; ++at) {
            Bytes rest = noisy;
            rest.erase(rest.begin() + at, rest.begin() + at + extra);
            if (rest == good) {
                found = true;
                before_seen = before_seen || at == 0;
                inside_seen = inside_seen || at > 0;
            }
        }
        EXPECT_TRUE(found) << hex_text(noisy);
    }
    EXPECT_TRUE(before_seen);
    EXPECT_TRUE(inside_seen);
}

TEST(SimFaults, ChunkedSplitsTheAnswerWithPausesBelowAReadPause) {
    SimBus bus = faulty_bus({"chunked:1"});
    SimAnswer answer = answer_of(bus, req_ud2(1, 1));
    ASSERT_GT(answer.pieces.size(), 2u);
    EXPECT_TRUE(same_bytes(clean_answer(req_ud2(1, 1)), sim_answer_bytes(answer)));
    EXPECT_EQ(answer.pieces[0].delay_ms, 0);
    for (size_t i = 0; i < answer.pieces.size(); ++i) {
        EXPECT_LE(answer.pieces[i].bytes.size(), 8u);
        if (i == 0) continue;
        int pause = answer.pieces[i].delay_ms - answer.pieces[i - 1].delay_ms;
        EXPECT_GE(pause, 1);
        EXPECT_LE(pause, 138) << "2400 Bd, long frame: the tool reads every 138 ms";
    }
}

TEST(SimFaults, LateAnswerIsCompleteJustBeforeTheLastRead) {
    struct Case {
        int baud;
        Bytes request;
        int due_ms;  // settling delay + 9 pauses - half a pause
    };
    const Case cases[] = {
        {2400, req_ud2(1, 1), 1000 + 9 * 138 - 69},
        {2400, snd_nke(1), 1000 + 9 * 19 - 9},
        {9600, snd_nke(1), 500 + 9 * 8 - 4},
        {300, req_ud2(1, 1), 1000 + 9 * 1070 - 535},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.baud);
        SimBus bus = faulty_bus({"late:1"});
        for (SimDevice& device : bus.devices) device.baud = c.baud;
        SimAnswer answer = answer_of(bus, c.request, c.baud);
        ASSERT_FALSE(answer.pieces.empty());
        EXPECT_EQ(answer.pieces.back().delay_ms, c.due_ms);
    }
}

TEST(SimFaults, LateAnswerReachesTheToolsTenthReadOnTheVirtualClock) {
    VirtualClock clock;
    SimBus bus = faulty_bus({"late:1"});
    SimLine line;
    sim_line_init(line, bus, 2400);
    const SerialLineOps* ops = sim_line_ops();
    Bytes request = req_ud2(1, 1);
    ops->write(&line, request.data(), static_cast<int>(request.size()));
    // The tool's reads: after the settling delay, then every 138 ms.
    uint8_t buffer[512];
    clock.now += 1000;
    for (int read = 1; read <= 9; ++read) {
        EXPECT_EQ(ops->read(&line, buffer, 512), 0) << "read " << read;
        clock.now += 138;
    }
    int got = ops->read(&line, buffer, 512);
    EXPECT_TRUE(same_bytes(clean_answer(request), Bytes(buffer, buffer + got)));
}

TEST(SimFaults, EndlessMoreAnnouncesMoreInEveryTelegram) {
    SimBus bus = faulty_bus({"endless-more:meter"});
    for (int fcb : {1, 0, 1}) {
        Bytes frame = ask_bus(bus, req_ud2(1, fcb));
        ASSERT_TRUE(valid_rsp_ud(frame)) << hex_text(frame);
        EXPECT_EQ(frame[frame.size() - 3], 0x1F);
    }
    Bytes other = ask_bus(bus, req_ud2(2, 1));
    EXPECT_NE(other[other.size() - 3], 0x1F);
}

TEST(SimFaults, EndlessMoreTurnsClosingManufacturerDataIntoAnAnnouncement) {
    // The demo heat meter's second telegram ends in manufacturer data (0x0F), which runs to
    // the end of the telegram: a byte appended after it would only be more of that data.
    SimBus clean;
    sim_demo_bus(clean, 2400);
    SimBus faulty;
    sim_demo_bus(faulty, 2400);
    std::string error;
    ASSERT_TRUE(sim_add_fault(faulty, "endless-more:heat-meter", error)) << error;
    for (SimBus* bus : {&clean, &faulty}) {
        ask_bus(*bus, snd_nke(3));
        ask_bus(*bus, req_ud2(3, 1));
    }
    Bytes before = ask_bus(clean, req_ud2(3, 0));
    Bytes after = ask_bus(faulty, req_ud2(3, 0));
    ASSERT_TRUE(valid_rsp_ud(after)) << hex_text(after);
    ASSERT_EQ(after.size(), before.size());
    int differing = 0;
    for (std::size_t i = 4; i + 2 < after.size(); ++i) {
        if (after[i] == before[i]) continue;
        ++differing;
        EXPECT_EQ(before[i], 0x0F) << "at " << i;
        EXPECT_EQ(after[i], 0x1F) << "at " << i;
    }
    EXPECT_EQ(differing, 1);
}

TEST(SimFaults, DuplicateMakesTwoDevicesWithOneSecondaryAddressThatAlwaysCollide) {
    SimBus bus = faulty_bus({"duplicate:12345678"});
    ASSERT_EQ(bus.devices.size(), 3u);
    EXPECT_EQ(sim_secondary_text(bus.devices[2]), "12345678-ABC-1-2");
    // Both acknowledge the full address; their answers meet, and none of them reads as one
    // frame, new ones (the access number counts up) or repeated.
    EXPECT_TRUE(same_bytes(kAck, ask_bus(bus, selection("78 56 34 12 43 04 01 02"))));
    EXPECT_TRUE(bus.devices[0].selected && bus.devices[2].selected);
    for (int i = 0; i < 300; ++i) {
        Bytes merged = ask_bus(bus, req_ud2(253, i % 3 == 0));
        ASSERT_EQ(merged.size(), 32u);
        ASSERT_FALSE(valid_rsp_ud(merged)) << i << ": " << hex_text(merged);
    }
    // Its readings differ from the original's: one count in two bytes.
    SimBus single = bus_from(kOneDevice);
    bus.devices.erase(bus.devices.begin());
    ask_bus(bus, snd_nke(1));
    ask_bus(single, snd_nke(1));
    Bytes copy = ask_bus(bus, req_ud2(1, 1));
    Bytes original = ask_bus(single, req_ud2(1, 1));
    ASSERT_TRUE(valid_rsp_ud(copy));
    int differing = 0;
    for (size_t i = 0; i < copy.size(); ++i) differing += copy[i] != original[i] && i != 15 && i != copy.size() - 2;  // not the access number and its sum
    EXPECT_EQ(differing, 2) << hex_text(original) << "\n" << hex_text(copy);
}

TEST(SimFaults, MuteAfterSelectAcknowledgesButNeverAnswersReqUd2) {
    SimBus bus = faulty_bus({"mute-after-select:meter"});
    EXPECT_TRUE(same_bytes(kAck, ask_bus(bus, selection("78 56 34 12 43 04 01 02"))));
    EXPECT_TRUE(ask_bus(bus, req_ud2(253, 1)).empty());
    EXPECT_TRUE(ask_bus(bus, req_ud2(1, 0)).empty());
    EXPECT_TRUE(valid_rsp_ud(ask_bus(bus, req_ud2(2, 1))));
}

TEST(SimFaults, RateFaultsRepeatWithTheSeedAndKeepToTheirDevice) {
    auto drops = [](uint64_t seed) {
        SimBus bus = faulty_bus({"drop:0.5"}, seed);
        std::string pattern;
        for (int i = 0; i < 200; ++i) pattern += ask_bus(bus, snd_nke(1)).empty() ? 'x' : '.';
        return pattern;
    };
    std::string first = drops(7);
    EXPECT_EQ(first, drops(7));
    EXPECT_NE(first, drops(8));
    auto lost = std::count(first.begin(), first.end(), 'x');
    EXPECT_GT(lost, 60);
    EXPECT_LT(lost, 140);

    SimBus bus = faulty_bus({"drop:1:second"});
    EXPECT_TRUE(same_bytes(kAck, ask_bus(bus, snd_nke(1))));
    EXPECT_TRUE(ask_bus(bus, snd_nke(2)).empty());
}

TEST(SimFaults, BadFaultTextsAreRefusedWithAReason) {
    const char* refused[] = {"bogus:1", "drop", "drop:2", "drop:x", "drop:0.5:nobody", "duplicate", "duplicate:nobody",
                           "late:1:meter:extra"};
    for (const char* fault : refused) {
        SimBus bus = bus_from(kOneDevice);
        std::string error;
        EXPECT_FALSE(sim_add_fault(bus, fault, error)) << fault;
        EXPECT_FALSE(error.empty()) << fault;
    }
}

TEST(SimLine, StandsInForAPortThroughTheSerialLayer) {
    VirtualClock clock;
    SimBus bus = bus_from(kOneDevice);
    SimLine line;
    sim_line_init(line, bus, 2400);
    SerialHandle port = serial_attach(sim_line_ops(), &line);
    ASSERT_NE(port, nullptr);
    Bytes request = snd_nke(254);
    EXPECT_TRUE(serial_write(port, request.data(), 5));
    uint8_t buffer[kSerialReadSize];
    int count = -1;
    EXPECT_TRUE(serial_read(port, buffer, &count));
    EXPECT_TRUE(same_bytes(kAck, Bytes(buffer, buffer + count)));
    // The tool re-opens at the devices' new rate: the same line, another baud.
    line.baud = 9600;
    EXPECT_TRUE(serial_write(port, request.data(), 5));
    EXPECT_TRUE(serial_read(port, buffer, &count));
    EXPECT_EQ(count, 0);
    serial_close(port);
}

TEST(SimLine, AnswersAtOnceWithoutWireTimeAndAtLineSpeedWithIt) {
    VirtualClock clock;
    SimBus bus = bus_from(kOneDevice);
    SimLine line;
    sim_line_init(line, bus, 2400);
    const SerialLineOps* ops = sim_line_ops();
    uint8_t buffer[512];
    Bytes request = req_ud2(1, 1);
    ops->write(&line, request.data(), 5);
    int got = ops->read(&line, buffer, 512);
    EXPECT_TRUE(valid_rsp_ud(Bytes(buffer, buffer + got)));

    // With wire time a 30-byte answer at 2400 Bd takes 11 * 30 / 2400 s = 138 ms on the line,
    // after the request's 23 ms and a response delay of at least 5 ms.
    bus.wire_time = true;
    ops->write(&line, request.data(), 5);
    int64_t start = clock.now;
    Bytes received;
    while (clock.now - start < 1000 && (received.empty() || received.back() != 0x16)) {
        got = ops->read(&line, buffer, 512);
        if (got > 0 && received.empty()) {
            EXPECT_GE(clock.now - start, 32);
        }
        received.insert(received.end(), buffer, buffer + got);
        clock.now += 1;
    }
    EXPECT_TRUE(valid_rsp_ud(received)) << hex_text(received);
    EXPECT_GE(clock.now - start, 23 + 5 + 11 * static_cast<int>(received.size()) * 1000 / 2400);

    // Closing drops what was still on its way.
    bus.wire_time = false;
    ops->write(&line, request.data(), 5);
    ops->close(&line);
    EXPECT_EQ(ops->read(&line, buffer, 512), 0);
}

TEST(SimLog, SaysWhoAnsweredAndWhichFaultApplied) {
    SimBus bus = faulty_bus({"checksum:1"});
    std::vector<std::string> lines;
    sim_set_log(bus, [](void* c, const char* line) { static_cast<std::vector<std::string>*>(c)->push_back(line); },
                &lines);
    ask_bus(bus, req_ud2(1, 1));
    ask_bus(bus, snd_nke(254));
    ask_bus(bus, snd_nke(254), 9600);
    ask_bus(bus, hex("00 11"));
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_NE(lines[0].find(" ms  request 10 7B 01 7C 16  (REQ_UD2 FCB 1 to 1, 2400 Bd)"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find("from meter 12345678-ABC-1-2  faults: checksum"), std::string::npos) << lines[1];
    EXPECT_NE(lines[3].find("answer  E5  (collision of 2: meter 12345678-ABC-1-2, second 22345678-ABC-1-2)"),
              std::string::npos)
        << lines[3];
    EXPECT_NE(lines[5].find("answer  none  (no device runs at this rate)"), std::string::npos) << lines[5];
    EXPECT_NE(lines[6].find("ignored 00 11"), std::string::npos) << lines[6];
}

}  // namespace
