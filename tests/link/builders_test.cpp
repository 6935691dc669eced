#include <gtest/gtest.h>

#include <functional>

#include "mbus/link/telegrams.h"
#include "test_support.h"

namespace {

// The date and time record a master sends, built as the commands build it.
void date_time_send(LinkContext& link, const MeterDateTime& time) {
    uint8_t type_f[kDateTimeBytes];
    encode_date_time(time, type_f);
    uint8_t record[kDateTimeRecordBytes];
    date_time_record(type_f, record);
    build_snd_ud(link, 253, kCiDataSend, record, kDateTimeRecordBytes);
}

struct BuilderCase {
    const char* what;
    std::function<void(LinkContext&)> build;
    const char* frame;
    int32_t answer_mode;
};

const BuilderCase kBuilderCases[] = {
    {"SND_NKE to 254", [](LinkContext& l) { build_snd_nke(l, 254); }, "10 40 FE 3E 16", single_character},
    {"SND_NKE to 255", [](LinkContext& l) { build_snd_nke(l, 255); }, "10 40 FF 3F 16", send_only},
    {"REQ_UD2 FCB 1", [](LinkContext& l) { build_req_ud2(l, 253, 1); }, "10 7B FD 78 16", long_frame},
    {"REQ_UD2 FCB 0", [](LinkContext& l) { build_req_ud2(l, 253, 0); }, "10 5B FD 58 16", long_frame},
    {"select 12345678-ABC-1-2", [](LinkContext& l) { build_select_secondary(l, "12345678-ABC-1-2", nullptr); },
     "68 0B 0B 68 53 FD 52 78 56 34 12 43 04 01 02 00 16", single_character},
    {"first search mask",
     [](LinkContext& l) {
         const uint8_t mask[8] = {0x0F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
         build_select_secondary(l, nullptr, mask);
     },
     "68 0B 0B 68 53 FD 52 FF FF FF 0F FF FF FF FF AA 16", single_character},
    {"mask in wire order",
     [](LinkContext& l) {
         const uint8_t mask[8] = {0x12, 0x34, 0x56, 0x78, 0x41, 0x8D, 0x1E, 0x02};
         build_select_secondary(l, nullptr, mask);
     },
     "68 0B 0B 68 53 FD 52 78 56 34 12 8D 41 1E 02 A4 16", single_character},
    {"primary address 5", [](LinkContext& l) { build_set_primary_address(l, 5); },
     "68 06 06 68 53 FD 51 01 7A 05 21 16", single_character},
    {"primary address 256 sends its low byte", [](LinkContext& l) { build_set_primary_address(l, 256); },
     "68 06 06 68 53 FD 51 01 7A 00 1C 16", single_character},
    {"baud 2400", [](LinkContext& l) { build_set_baud_rate(l, 253, 2400); }, "68 03 03 68 73 FD BB 2B 16",
     single_character},
    {"baud 1234 as 9600", [](LinkContext& l) { build_set_baud_rate(l, 253, 1234); }, "68 03 03 68 73 FD BD 2D 16",
     single_character},
    {"offset -25", [](LinkContext& l) { build_set_temperature_offset(l, 253, -25); },
     "68 08 08 68 63 FD 51 41 E7 FA 00 E7 BA 16", single_character},
    {"offset +64", [](LinkContext& l) { build_set_temperature_offset(l, 253, 64); },
     "68 08 08 68 63 FD 51 41 E7 FA 00 40 13 16", single_character},
    {"sensor 3", [](LinkContext& l) { build_set_sensor_type(l, 253, 3); },
     "68 0B 0B 68 63 FD 51 41 FC 03 70 79 54 00 03 31 16", single_character},
    {"application reset", [](LinkContext& l) { build_application_reset(l, 253, kNoSubcode); },
     "68 03 03 68 53 FD 50 A0 16", single_character},
    {"application reset, sub-code 10", [](LinkContext& l) { build_application_reset(l, 253, 0x10); },
     "68 04 04 68 53 FD 50 10 B0 16", single_character},
    {"application reset to primary 5, sub-code 50", [](LinkContext& l) { build_application_reset(l, 5, 0x50); },
     "68 04 04 68 53 05 50 50 F8 16", single_character},
    {"application reset to the broadcast address", [](LinkContext& l) { build_application_reset(l, 255, kNoSubcode); },
     "68 03 03 68 53 FF 50 A2 16", send_only},
    {"date and time 2027-01-02 10:00", [](LinkContext& l) { date_time_send(l, {2027, 1, 2, 10, 0, false}); },
     "68 09 09 68 53 FD 51 04 6D 00 2A 62 31 CF 16", single_character},
    {"date and time 2027-07-15 14:35 summer time",
     [](LinkContext& l) { date_time_send(l, {2027, 7, 15, 14, 35, true}); },
     "68 09 09 68 53 FD 51 04 6D 23 AE 6F 37 89 16", single_character},
    {"SND_UD of one record: the primary-address telegram",
     [](LinkContext& l) {
         const uint8_t record[] = {0x01, 0x7A, 0x05};
         build_snd_ud(l, 253, 0x51, record, 3);
     },
     "68 06 06 68 53 FD 51 01 7A 05 21 16", single_character},
};

TEST(Builders, SndUdHoldsAtMostALongFrame) {
    uint8_t data[kMaxUserDataBytes + 1] = {};
    LinkContext link{};
    build_snd_ud(link, 253, 0x51, data, kMaxUserDataBytes + 1);
    EXPECT_EQ(link.tx_length, kMaxFrameLength);
    EXPECT_EQ(link.tx[1], 255);
    EXPECT_EQ(link.tx[kMaxFrameLength - 1], 0x16);
}

TEST(Builders, GoldenFrames) {
    for (const BuilderCase& c : kBuilderCases) {
        SCOPED_TRACE(c.what);
        LinkContext link{};
        link.rx_length = 7;  // builders leave the answer side alone
        c.build(link);
        EXPECT_TRUE(same_bytes(c.frame, link.tx, link.tx_length));
        EXPECT_EQ(link.answer_mode, c.answer_mode);
        EXPECT_EQ(link.rx_length, 7);
    }
}

TEST(Builders, EveryBaudRateHasItsCi) {
    const int rates[] = {300, 600, 1200, 2400, 4800, 9600, 19200, 38400};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(baud_rate_ci(rates[i]), 0xB8 + i) << rates[i];
}

TEST(Builders, SelectionWithNeitherTextNorMaskLeavesTheContext) {
    LinkContext link{};
    build_snd_nke(link, 254);
    build_select_secondary(link, nullptr, nullptr);
    EXPECT_TRUE(same_bytes("10 40 FE 3E 16", link.tx, link.tx_length));
}

TEST(FrameChecksum, OnlyShortAndLongFrames) {
    const uint8_t other[] = {0xE5, 0x01, 0x02, 0x00, 0x16};
    EXPECT_EQ(frame_checksum(other, 5), 0);
    const uint8_t shortframe[] = {0x10, 0x40, 0xFE, 0x00, 0x16};
    EXPECT_EQ(frame_checksum(shortframe, 5), 0x3E);
}

struct ParseCase {
    const char* text;
    const char* selection;
};

TEST(ParseSecondaryAddress, Texts) {
    const ParseCase cases[] = {
        {"12345678-ABC-1-2", "78 56 34 12 43 04 01 02"},
        {"12345678-XYZ-255-7", "78 56 34 12 3A 63 FF 07"},
        // hexadecimal letters a-e read as nibbles, in either case, so a shown number selects again
        {"1234a6b8-PLM-30-0", "B8 A6 34 12 8D 41 1E 00"},
        {"1234A6B8-PLM-30-0", "B8 A6 34 12 8D 41 1E 00"},
        // f stays 0: as nibble 15 it would be the wildcard
        {"f2345678-PLM-30-0", "78 56 34 02 8D 41 1E 00"},
        {"1234567x-PLM-30-0", "70 56 34 12 8D 41 1E 00"},
        // lower-case letters give another code (character code minus 64)
        {"12345678-abc-1-2", "78 56 34 12 63 88 01 02"},
        {"12345678-ABC- 12", "78 56 34 12 43 04 0C 00"},  // no hyphen after the version: medium 0
        {"12345678-ABC-300-1000", "78 56 34 12 43 04 2C E8"},
        {"1234", "00 00 34 12 C0 F7 00 00"},  // short text: missing characters read as 0
    };
    for (const ParseCase& c : cases) {
        SCOPED_TRACE(c.text);
        uint8_t out[8];
        parse_secondary_address(c.text, out);
        EXPECT_TRUE(same_bytes(c.selection, out, 8));
    }
}

}  // namespace
