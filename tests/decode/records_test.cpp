#include <gtest/gtest.h>

#include "decode_fixture.h"

namespace {

// "dif+length vif+length data+length" per record, records separated by " | ".
std::string layout(const std::vector<RecordSpan>& spans) {
    std::string out;
    for (const RecordSpan& s : spans) {
        if (!out.empty()) out += " | ";
        out += std::to_string(s.dif_position) + "+" + std::to_string(s.dif_length) + " " +
               std::to_string(s.vif_position) + "+" + std::to_string(s.vif_length) + " " +
               std::to_string(s.data_position) + "+" + std::to_string(s.data_length);
    }
    return out;
}

struct SplitCase {
    const char* name;
    const char* records;
    const char* layout;
    bool more;
};

class SplitRecords : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitRecords, Layout) {
    const SplitCase& c = GetParam();
    DecodedTelegram t = decode_all(rsp_ud_frame(c.records));
    EXPECT_TRUE(same_text(c.layout, layout(t.spans))) << c.records;
    EXPECT_EQ(c.more, t.more_records_follow);
}

// Records start at 19; E (checksum position) = 19 + record bytes.
INSTANTIATE_TEST_SUITE_P(
    Records, SplitRecords,
    ::testing::Values(
        SplitCase{"OneRecord", "04 13 E8 03 00 00", "19+1 20+1 21+4", false},
        SplitCase{"NoRecords", "", "", false},
        SplitCase{"Dife", "84 10 13 00 00 00 00", "19+2 21+1 22+4", false},
        SplitCase{"PlainTextUnit", "0D 7C 03 78 78 78 03 61 62 63", "19+1 20+5 25+4", false},
        SplitCase{"LvarBcd", "0D 13 C2 34 12", "19+1 20+1 21+3", false},
        SplitCase{"LvarInteger", "0D 13 E4 01 02 03 04", "19+1 20+1 21+5", false},
        SplitCase{"MoreRecordsFollow", "04 13 01 00 00 00 1F 01 02 03", "19+1 20+1 21+4 | 25+1 26+1 27+2", true},
        // bit 7 of 0x9F makes the next byte a DIFE
        SplitCase{"ManufacturerDataWithoutMore", "9F 00 01 02 03", "19+2 21+1 22+2", false},
        SplitCase{"ManufacturerDataAtTheEnd", "02 13 01 00 0F", "19+1 20+1 21+2 | 23+1 24+1 25+0", false},
        SplitCase{"Filler", "02 13 01 00 2F 2F 2F 2F", "19+1 20+1 21+2 | 23+1 24+1 25+0 | 25+1 26+1 27+0", false},
        // the eleventh DIF byte ends the block even with bit 7 set; the twelfth is the VIF
        SplitCase{"LongDifeChain", "84 80 80 80 80 80 80 80 80 80 80 13 00 00 00 00", "19+11 30+1 31+4", false},
        // eleven passes end the VIF block
        SplitCase{"LongVifeChain", "01 93 BA BA BA BA BA BA BA BA BA BA 05", "19+1 20+11 31+1", false},
        SplitCase{"ExtensionVif", "01 FD 1C 05 02 FB 10 01 00", "19+1 20+2 22+1 | 23+1 24+2 26+2", false},
        // the unit text ends the block even when its last character has bit 7 set
        SplitCase{"PlainTextEndingInHighByte", "02 7C 02 43 B0 34 12 01 FD 1C 05", "19+1 20+4 24+2 | 26+1 27+2 29+1",
                  false},
        // 0xFC: marker, length, text, then the VIFE chain
        SplitCase{"PlainTextWithVifes", "02 FC 02 41 42 93 3B 34 12", "19+1 20+6 26+2", false},
        SplitCase{"PlainTextAsVife", "02 93 7C 01 41 34 12", "19+1 20+4 24+2", false}));

TEST(SplitRecords, TableCapacityIsRespected) {
    std::string filler;
    for (int i = 0; i < 40; ++i) filler += "2F ";
    Bytes frame = rsp_ud_frame(filler);
    RecordSpan table[5];
    int count = 0;
    split_records(frame.data(), static_cast<int>(frame.size()), table, 5, count);
    EXPECT_EQ(5, count);
}

TEST(SplitRecords, CountIsZeroForFramesWithoutRecordArea) {
    for (const char* frame : {"", "68", "68 03 03 68 08 05 72 7F 16"}) {
        ExactTelegram t(hex(frame));
        RecordSpan table[4];
        int count = 7;
        EXPECT_FALSE(split_records(t.data(), t.length(), table, 4, count));
        EXPECT_EQ(0, count) << frame;
    }
}

struct DifCase {
    const char* dif_block;
    int function;
    uint64_t storage;
    uint32_t tariff;
    uint32_t subunit;
};

class DifFieldsOf : public ::testing::TestWithParam<DifCase> {};

TEST_P(DifFieldsOf, Numbers) {
    const DifCase& c = GetParam();
    ExactTelegram t(rsp_ud_frame(std::string(c.dif_block) + " 13 00 00 00 00"));
    RecordSpan table[4];
    int count = 0;
    split_records(t.data(), t.length(), table, 4, count);
    ASSERT_GE(count, 1);
    DifFields f = read_dif_fields(t.data(), t.length(), table[0]);
    EXPECT_EQ(c.function, f.function);
    EXPECT_EQ(c.storage, f.storage_number);
    EXPECT_EQ(c.tariff, f.tariff);
    EXPECT_EQ(c.subunit, f.subunit);
}

INSTANTIATE_TEST_SUITE_P(
    Dife, DifFieldsOf,
    ::testing::Values(DifCase{"84 10", 0, 0, 1, 0}, DifCase{"82 04", 0, 8, 0, 0}, DifCase{"C4 40", 0, 1, 0, 1},
                      DifCase{"84 80 90 80 00", 0, 0, 4, 0}, DifCase{"14", 1, 0, 0, 0}, DifCase{"E4 00", 2, 1, 0, 0},
                      DifCase{"34", 3, 0, 0, 0},
                      // every number at its widest: 41, 20 and 10 bits
                      DifCase{"C4 FF FF FF FF FF FF FF FF FF 7F", 0, (uint64_t{1} << 41) - 1, (1u << 20) - 1,
                              (1u << 10) - 1}));

TEST(SplitRecords, DataFieldLengths) {
    const int expected[16] = {0, 1, 2, 3, 4, 4, 6, 8, 0, 1, 2, 3, 4, 0, 6, 0};
    for (int code = 0; code < 16; ++code) {
        EXPECT_EQ(expected[code], data_field_length(static_cast<uint8_t>(0x30 | code))) << code;
    }
}

// Malformed records at the end of a frame, each in a buffer of exactly its size: the split
// and every text stay inside it. Positions past the frame are kept whole, never wrapped.
struct MalformedCase {
    const char* name;
    const char* records;
    const char* layout;
};

class Malformed : public ::testing::TestWithParam<MalformedCase> {};

TEST_P(Malformed, StaysInsideTheTelegram) {
    const MalformedCase& c = GetParam();
    DecodedTelegram t = decode_all(rsp_ud_frame(c.records));
    EXPECT_TRUE(same_text(c.layout, layout(t.spans))) << c.records;
    for (const DecodedRecord& r : t.records) {
        EXPECT_LE(r.description.size(), 254u);
        EXPECT_LE(r.value.size(), 254u);
        EXPECT_LE(r.info.size(), 254u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    EndOfTelegram, Malformed,
    ::testing::Values(
        // the chain runs into the checksum (0x..) and the stop byte (bit 7 clear)
        MalformedCase{"DifeChain", "04 13 00 00 00 00 84 80 80", "19+1 20+1 21+4 | 25+5 30+1 31+4"},
        MalformedCase{"VifeChain", "04 93 BA FF", "19+1 20+5 25+4"},
        // the text length is the checksum: the text reaches far past the frame
        MalformedCase{"PlainTextLengthIsTheChecksum", "01 13 05 0D 7C", "19+1 20+1 21+1 | 22+1 23+220 243+1"},
        MalformedCase{"PlainTextLengthPastTheEnd", "01 7C FF", "19+1 20+257 277+1"},
        MalformedCase{"VariableLengthPastTheEnd", "0D 13 BF 41 42", "19+1 20+1 21+192"},
        MalformedCase{"RecordCutByTheEnd", "07 13 01 02", "19+1 20+1 21+8"},
        MalformedCase{"LonelyDif", "04", "19+1 20+1 21+4"}));

TEST(Malformed, TelegramFullOfFiller) {
    std::string hex_records;
    for (int i = 0; i < 234; ++i) hex_records += "2F ";
    Bytes frame = rsp_ud_frame(hex_records);
    ASSERT_EQ(255u, frame.size());
    DecodedTelegram t = decode_all(frame);
    ASSERT_EQ(117u, t.records.size());
    for (const DecodedRecord& r : t.records) {
        EXPECT_EQ("telegram end", r.description);
        EXPECT_EQ("-", r.value);
    }
}

// The length byte says more than arrived: only the buffer's length counts.
TEST(Malformed, LyingLengthByte) {
    Bytes frame = rsp_ud_frame("0C 13 78 56 34 12 0D 7C 05 41 42");
    DecodedTelegram honest = decode_all(frame);
    frame[1] = frame[2] = 0xF9;
    DecodedTelegram lying = decode_all(frame);
    ASSERT_EQ(honest.records.size(), lying.records.size());
    EXPECT_EQ(layout(honest.spans), layout(lying.spans));
    EXPECT_EQ("12345678", lying.records[0].value);
    EXPECT_EQ("Volume", lying.records[0].description);
}

}  // namespace
