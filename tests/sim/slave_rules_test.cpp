// How the simulated slaves answer requests, through the request/answer function.
#include "sim_fixture.h"

namespace {

// 12345678-ABC-1-2 (manufacturer code 0x0443) and 7b041520-QQG-5-3, one telegram each.
constexpr const char* kTwoDevices = R"({"devices": [
  {"name": "meter", "id": "12345678", "manufacturer": "ABC", "version": 1, "medium": 2, "primary": 7,
   "records": [{"dif": "0C", "vif": "13", "value": "00000001"}]},
  {"name": "lettered", "id": "7b041520", "manufacturer": "QQG", "version": 5, "medium": 3, "primary": 9,
   "records": [{"dif": "0C", "vif": "13", "value": "00000002"}]}
]})";

struct SelectionCase {
    const char* what;
    const char* bytes;  // as sent
    bool meter;
    bool lettered;
};

TEST(SimSelection, WildcardsMatchPerNibbleAndPerByte) {
    const SelectionCase cases[] = {
        {"exact address", "78 56 34 12 43 04 01 02", true, false},
        {"all wildcards", "FF FF FF FF FF FF FF FF", true, true},
        {"first digit 1, rest wild", "FF FF FF 1F FF FF FF FF", true, false},
        {"first digit 2, rest wild", "FF FF FF 2F FF FF FF FF", false, false},
        {"first digit 7, rest wild", "FF FF FF 7F FF FF FF FF", false, true},
        {"digit 5 wild, digit 6 right", "78 56 F4 12 FF FF FF FF", true, false},
        {"digit 5 wild, digit 6 wrong", "78 56 F5 12 FF FF FF FF", false, false},
        {"last digit wild", "7F 56 34 12 FF FF FF FF", true, false},
        {"last digit wild, digit 7 wrong", "8F 56 34 12 FF FF FF FF", false, false},
        {"letter b matched as itself", "20 15 04 7B FF FF FF FF", false, true},
        {"letter b read as 0 does not match", "20 15 04 70 FF FF FF FF", false, false},
        {"manufacturer low byte only", "78 56 34 12 43 FF FF FF", true, false},
        {"manufacturer high byte only", "78 56 34 12 FF 04 FF FF", true, false},
        {"manufacturer low byte wrong", "78 56 34 12 44 FF FF FF", false, false},
        {"manufacturer high byte wrong", "78 56 34 12 FF 05 FF FF", false, false},
        {"version wrong", "78 56 34 12 43 04 02 02", false, false},
        {"medium wild", "78 56 34 12 43 04 01 FF", true, false},
        {"medium wrong", "78 56 34 12 43 04 01 03", false, false},
    };
    for (const SelectionCase& c : cases) {
        SCOPED_TRACE(c.what);
        SimBus bus = bus_from(kTwoDevices);
        // Both selected beforehand, so a miss must also deselect.
        ASSERT_FALSE(ask_bus(bus, selection("FF FF FF FF FF FF FF FF")).empty());
        Bytes answer = ask_bus(bus, selection(c.bytes));
        EXPECT_EQ(!answer.empty(), c.meter || c.lettered);
        EXPECT_EQ(bus.devices[0].selected, c.meter);
        EXPECT_EQ(bus.devices[1].selected, c.lettered);
        if (c.meter != c.lettered) {
            EXPECT_TRUE(same_bytes(kAck, answer));
        }
    }
}

TEST(SimSelection, GoldenSelectionFrameSelectsAndAnswersAt253) {
    SimBus bus = bus_from(kTwoDevices);
    EXPECT_TRUE(same_bytes(kAck, ask_bus(bus, hex("68 0B 0B 68 53 FD 52 78 56 34 12 43 04 01 02 00 16"))));
    Bytes answer = ask_bus(bus, hex("10 7B FD 78 16"));
    ASSERT_TRUE(valid_rsp_ud(answer)) << hex_text(answer);
    EXPECT_TRUE(same_bytes(hex("78 56 34 12 43 04 01 02"), Bytes(answer.begin() + 7, answer.begin() + 15)));
    // Selection to another address than 253 is not one.
    EXPECT_TRUE(ask_bus(bus, long_frame(0x53, 0xFE, 0x52, hex("78 56 34 12 43 04 01 02"))).empty());
}

struct AddressCase {
    const char* what;
    bool select_meter_first;
    Bytes request;
    int answers;  // 0, 1 (E5) or 2 (collision)
    bool meter_selected_after;
};

TEST(SimAddressing, SndNkeReachesPrimary253And254ButAnswersNoBroadcast) {
    const AddressCase cases[] = {
        {"to 254 every device answers", false, snd_nke(254), 2, false},
        {"to 255 nobody answers", true, snd_nke(255), 0, false},
        {"to its primary address", false, snd_nke(7), 1, false},
        {"to a primary address nobody has", true, snd_nke(8), 0, true},
        {"to 253 unselected", false, snd_nke(253), 0, false},
        {"to 253 selected, which deselects", true, snd_nke(253), 1, false},
        {"to its primary address, which deselects", true, snd_nke(7), 1, false},
        {"REQ_UD2 to 255", true, req_ud2(255, 1), 0, true},
    };
    for (const AddressCase& c : cases) {
        SCOPED_TRACE(c.what);
        SimBus bus = bus_from(kTwoDevices);
        if (c.select_meter_first) {
            ASSERT_FALSE(ask_bus(bus, selection("78 56 34 12 43 04 01 02")).empty());
        }
        Bytes answer = ask_bus(bus, c.request);
        if (c.answers == 0) {
            EXPECT_TRUE(answer.empty()) << hex_text(answer);
        }
        if (c.answers >= 1) {  // two E5 meet as one
            EXPECT_TRUE(same_bytes(kAck, answer));
        }
        EXPECT_EQ(bus.devices[0].selected, c.meter_selected_after);
    }
}

// Three telegrams told apart by their value; the first two announce more.
constexpr const char* kThreeTelegrams = R"({"devices": [
  {"name": "multi", "id": "11223344", "manufacturer": "QQX", "version": 2, "medium": 4, "primary": 1, "access": 40,
   "telegrams": [
     [{"dif": "01", "vif": "13", "value": 1}, {"dif": "1F"}],
     [{"dif": "01", "vif": "13", "value": 2}, {"dif": "1F"}],
     [{"dif": "01", "vif": "13", "value": 3}]
   ]}
]})";

int telegram_of(const Bytes& frame) { return frame.size() > 21 ? frame[21] : -1; }

TEST(SimFcb, SameFcbRepeatsToggledFcbAdvancesAndResetStartsOver) {
    SimBus bus = bus_from(kThreeTelegrams);
    ASSERT_FALSE(ask_bus(bus, selection("44 33 22 11 FF FF FF FF")).empty());
    struct Step {
        int fcb;
        int telegram;
        int access;
    };
    // After a reset any FCB counts as new; the third telegram is followed by the first.
    const Step steps[] = {{1, 1, 40}, {1, 1, 40}, {0, 2, 41}, {1, 3, 42}, {1, 3, 42}, {0, 1, 43}, {1, 2, 44}};
    Bytes previous;
    for (const Step& s : steps) {
        Bytes answer = ask_bus(bus, req_ud2(253, s.fcb));
        ASSERT_TRUE(valid_rsp_ud(answer)) << hex_text(answer);
        EXPECT_EQ(telegram_of(answer), s.telegram);
        EXPECT_EQ(answer[15], s.access);
        bool announces_more = answer[answer.size() - 3] == 0x1F;
        EXPECT_EQ(announces_more, s.telegram != 3);
        if (s.telegram == telegram_of(previous) && s.access == previous[15]) {
            EXPECT_TRUE(same_bytes(previous, answer));
        }
        previous = answer;
    }
    // SND_NKE resets: with FCB 0 again (the last FCB sent), the first telegram comes, not a repeat.
    EXPECT_TRUE(same_bytes(kAck, ask_bus(bus, snd_nke(1))));
    EXPECT_TRUE(ask_bus(bus, req_ud2(253, 0)).empty()) << "a reset deselects";
    Bytes first = ask_bus(bus, req_ud2(1, 0));
    EXPECT_EQ(telegram_of(first), 1);
    EXPECT_EQ(first[15], 45);
}

constexpr const char* kConverter = R"({"devices": [
  {"name": "conv", "id": "21040117", "manufacturer": "PLM", "version": 30, "primary": 1,
   "converter": {"sensor_type": 3, "temperature_offset": -12},
   "records": [
     {"dif": "02", "vif": "66", "value": 224, "parameter": "temperature_offset"},
     {"dif": "41", "text": "Typ", "parameter": "sensor_type"},
     {"dif": "41", "vif": "67", "vife": ["7A"], "parameter": "temperature_offset"}
   ]},
  {"name": "other", "id": "99000001", "manufacturer": "QQX", "primary": 2,
   "records": [{"dif": "01", "vif": "13", "value": 5}]}
]})";

// Records of the converter above: 02 66 tt tt | 41 7C 03 70 79 54 ss | 41 E7 7A oo
Bytes converter_records(SimBus& bus) {
    Bytes frame = ask_bus(bus, req_ud2(1, 1));
    EXPECT_TRUE(valid_rsp_ud(frame)) << hex_text(frame);
    ask_bus(bus, snd_nke(1));
    return Bytes(frame.begin() + 19, frame.end() - 2);
}

TEST(SimConverter, OffsetAndSensorTelegramsChangeItsRecords) {
    SimBus bus = bus_from(kConverter);
    EXPECT_TRUE(same_bytes(hex("02 66 D4 00 41 7C 03 70 79 54 03 41 E7 7A F4"), converter_records(bus)));

    ask_bus(bus, selection("17 01 04 21 FF FF FF FF"));
    EXPECT_TRUE(same_bytes(kAck, ask_bus(bus, hex("68 08 08 68 63 FD 51 41 E7 FA 00 E7 BA 16"))));  // -2.5 degrees
    EXPECT_TRUE(same_bytes(kAck, ask_bus(bus, hex("68 0B 0B 68 63 FD 51 41 FC 03 70 79 54 00 0A 38 16"))));  // type 10
    // 224 - 25 = 199 tenths shown as the temperature.
    EXPECT_TRUE(same_bytes(hex("02 66 C7 00 41 7C 03 70 79 54 0A 41 E7 7A E7"), converter_records(bus)));

    // A sensor type beyond 11 is acknowledged but not taken; another device takes neither.
    ask_bus(bus, selection("FF FF FF FF FF FF FF FF"));
    Bytes both = ask_bus(bus, long_frame(0x63, 0xFD, 0x51, hex("41 FC 03 70 79 54 00 0C")));
    EXPECT_TRUE(same_bytes(kAck, both));
    EXPECT_EQ(bus.devices[0].sensor_type, 10);
    ask_bus(bus, long_frame(0x63, 0xFD, 0x51, hex("41 E7 FA 00 05")));
    EXPECT_EQ(bus.devices[0].temperature_offset, 5);
    EXPECT_FALSE(bus.devices[1].converter);
}

TEST(SimConverter, PrimaryAddressTelegramMovesTheDevice) {
    SimBus bus = bus_from(kConverter);
    ask_bus(bus, selection("17 01 04 21 FF FF FF FF"));
    EXPECT_TRUE(same_bytes(kAck, ask_bus(bus, hex("68 06 06 68 53 FD 51 01 7A 05 21 16"))));
    EXPECT_TRUE(ask_bus(bus, snd_nke(1)).empty());
    EXPECT_TRUE(same_bytes(kAck, ask_bus(bus, snd_nke(5))));
    // 251 and up are no primary addresses: acknowledged, not taken.
    ask_bus(bus, selection("17 01 04 21 FF FF FF FF"));
    EXPECT_TRUE(same_bytes(kAck, ask_bus(bus, long_frame(0x53, 0xFD, 0x51, hex("01 7A FB")))));
    EXPECT_EQ(bus.devices[0].primary, 5);
}

TEST(SimBaudSwitch, AcknowledgesAtTheOldRateThenListensAtTheNew) {
    SimBus bus = bus_from(kConverter);
    ask_bus(bus, selection("17 01 04 21 FF FF FF FF"));
    // CI BD: 9600. The E5 still comes at 2400.
    EXPECT_TRUE(same_bytes(kAck, ask_bus(bus, hex("68 03 03 68 73 FD BD 2D 16"), 2400)));
    EXPECT_EQ(bus.devices[0].baud, 9600);
    EXPECT_TRUE(ask_bus(bus, req_ud2(253, 1), 2400).empty()) << "deaf at the old rate";
    EXPECT_TRUE(valid_rsp_ud(ask_bus(bus, req_ud2(253, 1), 9600))) << "still selected at the new rate";
    // And back with the golden 2400 telegram, sent at 9600.
    EXPECT_TRUE(same_bytes(kAck, ask_bus(bus, hex("68 03 03 68 73 FD BB 2B 16"), 9600)));
    EXPECT_TRUE(same_bytes(kAck, ask_bus(bus, snd_nke(1), 2400)));
    EXPECT_TRUE(same_bytes(kAck, ask_bus(bus, snd_nke(254), 2400))) << "the other device stayed at 2400 all along";
}

TEST(SimFrames, DamagedFramesAreIgnoredAndGoodOnesAfterThemAnswered) {
    struct Case {
        const char* what;
        const char* bytes;
        bool answered;
    };
    const Case cases[] = {
        {"good SND_NKE", "10 40 FE 3E 16", true},
        {"wrong checksum", "10 40 FE 3F 16", false},
        {"wrong stop byte", "10 40 FE 3E 17", false},
        {"long frame with unequal lengths", "68 03 04 68 73 FD BB 2B 16", false},
        {"long frame with wrong checksum", "68 0B 0B 68 53 FD 52 FF FF FF FF FF FF FF FF 4B 16", false},
        {"noise before a good frame", "00 E5 16 10 40 FE 3E 16", true},
        {"a damaged frame, then a good one", "10 40 FE 3F 16 10 40 FE 3E 16", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SimBus bus = bus_from(kTwoDevices);
        Bytes answer = ask_bus(bus, hex(c.bytes));
        EXPECT_EQ(!answer.empty(), c.answered) << hex_text(answer);
    }
}

TEST(SimFrames, ReceiverJoinsSplitFramesAndDropsOnesLeftUnfinished) {
    SimBus bus = bus_from(kTwoDevices);
    SimReceiver receiver;
    Bytes frame = snd_nke(254);
    SimAnswer answer;
    sim_receive(bus, receiver, frame.data(), 2, 2400, 1000, answer);
    EXPECT_TRUE(answer.pieces.empty());
    sim_receive(bus, receiver, frame.data() + 2, 3, 2400, 1010, answer);
    EXPECT_TRUE(same_bytes(kAck, sim_answer_bytes(answer)));

    // Two bytes of a frame, then silence: the next frame is read on its own.
    SimAnswer later;
    sim_receive(bus, receiver, frame.data(), 2, 2400, 2000, later);
    sim_receive(bus, receiver, frame.data(), 5, 2400, 2000 + kSimFrameGapMs + 1, later);
    EXPECT_TRUE(same_bytes(kAck, sim_answer_bytes(later)));
    EXPECT_TRUE(receiver.pending.empty());
}

TEST(SimFrames, UnfinishedFrameIsLeftForTheCaller) {
    SimBus bus = bus_from(kTwoDevices);
    Bytes bytes = hex("10 40 FE 3E 16 68 0B 0B 68 53");
    SimAnswer answer;
    EXPECT_EQ(sim_handle_request(bus, bytes.data(), static_cast<int>(bytes.size()), 2400, answer), 5);
    EXPECT_TRUE(same_bytes(kAck, sim_answer_bytes(answer)));
}

}  // namespace

namespace {

// A select's CI and data choose the telegram of every REQ_UD2 after it; the full one at most
// once in its time, sooner the device answers as if nothing were chosen.
TEST(SlaveRules, ASelectChoosesTheTelegramAndItsTimeLimitsHowOftenItIsObeyed) {
    VirtualClock clock;
    SimBus bus = bus_from(R"({"devices": [{"id": "31415926", "manufacturer": "QQX", "primary": 7,
      "telegrams": [[{"dif": "04", "vif": "13", "value": 111}], [{"dif": "04", "vif": "13", "value": 222}]],
      "selects": [{"send": "51 0F 02", "telegram": 2, "every_s": 60}]}]})");
    const Bytes select_full = long_frame(0x53, 7, 0x51, hex("0F 02"));
    // Each as a readout: SND_NKE, which starts the cycle of telegrams again, then REQ_UD2.
    auto value_byte = [&](int fcb) {
        EXPECT_TRUE(same_bytes(kAck, ask_bus(bus, snd_nke(7))));
        const Bytes answer = ask_bus(bus, req_ud2(7, fcb));
        return answer.size() > 21 ? answer[21] : -1;  // the first record's data
    };
    const Bytes reset = long_frame(0x53, 7, 0x50, {});
    struct Step {
        int64_t at_ms;
        Bytes sent;  // before the REQ_UD2; empty: nothing
        const char* then;
        int value;
    };
    const Step steps[] = {
        {1000, {}, "before any select: the first telegram", 111},
        {2000, select_full, "selected: the second", 222},
        {3000, {}, "the select holds over further requests", 222},
        {30000, select_full, "again within its 60 s: ignored", 111},
        {70000, select_full, "after its time: obeyed again", 222},
        {80000, reset, "an application reset clears it", 111},
    };
    int fcb = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.then);
        clock.now = step.at_ms;
        const Bytes acknowledged = step.sent.empty() ? Bytes{} : ask_bus(bus, step.sent);
        EXPECT_TRUE(same_bytes(step.sent.empty() ? Bytes{} : kAck, acknowledged));
        fcb ^= 1;
        EXPECT_EQ(value_byte(fcb), step.value);
    }
}

}  // namespace
