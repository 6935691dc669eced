/*
 * Checks the description, value, unit and info texts that the decoder makes from a record's bytes.
 * A table covers the forms a record can take, going through decode_all and picking one record by
 * index. Separate tests cover texts cut at 254 characters, outputs passed as null and the hex text
 * helper.
 */
#include <gtest/gtest.h>

#include "decode_fixture.h"

namespace {

struct RecordCase {
    const char* records;
    // Position of the record in the telegram, from 0; an index of 1 also checks that the split
    // found the right start after the first record.
    int index;
    const char* description;
    const char* value;
    const char* unit;
    const char* info;
};

class DecodeRecord : public ::testing::TestWithParam<RecordCase> {};

TEST_P(DecodeRecord, FourTexts) {
    const RecordCase& c = GetParam();
    DecodedTelegram t = decode_all(rsp_ud_frame(c.records));
    // Fatal, because the index is used on the next line.
    ASSERT_LT(c.index, static_cast<int>(t.records.size())) << c.records;
    const DecodedRecord& r = t.records[static_cast<std::size_t>(c.index)];
    EXPECT_TRUE(same_text(c.description, r.description)) << c.records << " description";
    EXPECT_TRUE(same_text(c.value, r.value)) << c.records << " value";
    EXPECT_TRUE(same_text(c.unit, r.unit)) << c.records << " unit";
    EXPECT_TRUE(same_text(c.info, r.info)) << c.records << " record_info";
}

// Info of a record whose DIF block sets nothing but the data type and whose VIF has no extension.
constexpr const char* kPlain = "value actual / device 0 / tariff 0 / storage 0";

// BCD and integer data are read from the last byte back: 34 12 is 0x1234 = 4660. Manufacturer data
// keeps its order, "12 34 ". Unit texts and text values arrive last character first, so 61 62 63
// reads "cba". In the widest case ten DIFEs add 4 storage, 2 tariff and 1 device bit each; with
// the DIF's own storage bit that is 41 bits, 2^41 - 1 = 2199023255551. A VIFE without a text, such
// as 08, still leaves its separator, so the info ends in " / ".
INSTANTIATE_TEST_SUITE_P(
    Records, DecodeRecord,
    ::testing::Values(
        RecordCase{"0C 13 78 56 34 12", 0, "Volume", "12345678", "0.001 m3", kPlain},
        RecordCase{"0C 93 3B 78 56 34 12", 0, "Volume", "12345678", "0.001 m3",
                   "value actual / device 0 / tariff 0 / storage 0 / Accumulation only if positive contributions"},
        RecordCase{"84 40 13 01 00 00 00", 0, "Volume", "1", "0.001 m3", "value actual / device 1 / tariff 0 / storage 0"},
        RecordCase{"14 13 01 00 00 00", 0, "Volume", "1", "0.001 m3", "value max / device 0 / tariff 0 / storage 0"},
        RecordCase{"E4 00 13 01 00 00 00", 0, "Volume", "1", "0.001 m3", "value min / device 0 / tariff 0 / storage 1"},
        RecordCase{"B4 10 13 01 00 00 00", 0, "Volume", "1", "0.001 m3", "value error / device 0 / tariff 1 / storage 0"},
        RecordCase{"C4 FF FF FF FF FF FF FF FF FF 7F 13 01 00 00 00", 0, "Volume", "1", "0.001 m3",
                   "value actual / device 1023 / tariff 1048575 / storage 2199023255551"},
        // the table code after 0xFD is not shown
        RecordCase{"04 FD 9B 3B 00 00 00 00", 0, "Digital Input (binary)", "0", "",
                   "value actual / device 0 / tariff 0 / storage 0 / Accumulation only if positive contributions"},
        RecordCase{"01 FD 1C 05", 0, "Baudrate", "5", "Baud", kPlain},
        RecordCase{"02 FB 89 3A 01 00", 0, "Energy", "1", "1.0 GJ",
                   "value actual / device 0 / tariff 0 / storage 0 / VIF contains uncorrected unit instead of corrected unit"},
        // a VIFE 0xFD hides itself and the byte after it
        RecordCase{"01 93 FD BB 3A 01", 0, "Volume", "1", "0.001 m3",
                   "value actual / device 0 / tariff 0 / storage 0 / VIF contains uncorrected unit instead of corrected unit"},
        RecordCase{"01 93 08 01", 0, "Volume", "1", "0.001 m3", "value actual / device 0 / tariff 0 / storage 0 / "},
        RecordCase{"02 7F 12 34", 0, "manufacturer-specific", "12 34 ", "-", "-"},
        RecordCase{"02 FF 00 12 34", 0, "manufacturer-specific", "12 34 ", "-", "-"},
        RecordCase{"0F 01 02 03", 0, "telegram end", "-", "-", "-"},
        RecordCase{"1F 01 02 03", 0, "telegram end", "-", "-", "-"},
        RecordCase{"01 13 05 2F 2F", 1, "telegram end", "-", "-", "-"},
        RecordCase{"0D 7C 03 78 78 78 03 61 62 63", 0, "xxx", "cba", "", "value actual / device 0 / tariff 0 / storage 0 / "},
        // one VIFE of the chain after a 0xFC text is shown: the first with bit 7 clear
        RecordCase{"02 FC 02 41 42 BB 3A 34 12", 0, "BA", "4660", "",
                   "value actual / device 0 / tariff 0 / storage 0 / VIF contains uncorrected unit instead of corrected unit"},
        // a unit text ending in the degree sign ends its block: the data stays data
        RecordCase{"02 7C 02 43 B0 34 12 01 FD 1C 05", 0, "\xB0" "C", "4660", "",
                   "value actual / device 0 / tariff 0 / storage 0 / "},
        RecordCase{"02 7C 02 43 B0 34 12 01 FD 1C 05", 1, "Baudrate", "5", "Baud", kPlain}));

TEST(DecodeRecord, ManufacturerDataLongerThanTheTextIsCut) {
    std::string data;
    for (int i = 0; i < 100; ++i) data += "AB ";
    // The length byte 0x64 announces 100 data bytes and is itself part of the data, so 101 bytes
    // at three characters each would need 303.
    DecodedTelegram t = decode_all(rsp_ud_frame("0D 7F 64 " + data));
    ASSERT_EQ(1u, t.records.size());
    std::string expected;
    for (int i = 0; i < 85; ++i) expected += i == 0 ? "64 " : "ab ";  // the LVAR byte, then the data
    // 85 groups make 255 characters; the cut at 254 drops just the last blank.
    EXPECT_TRUE(same_text(expected.substr(0, 254), t.records[0].value));
}

TEST(DecodeRecord, InfoOfTenVifesIsCutAt254) {
    // Nine BA with bit 7 set continue the chain and 3A ends it, which makes ten VIFEs.
    DecodedTelegram t = decode_all(rsp_ud_frame("04 93 BA BA BA BA BA BA BA BA BA 3A 00 00 00 00"));
    ASSERT_EQ(1u, t.records.size());
    EXPECT_EQ(254u, t.records[0].info.size());
    std::string expected = kPlain;
    for (int i = 0; i < 10; ++i) expected += " / VIF contains uncorrected unit instead of corrected unit";
    // The plain info takes 46 characters and each addition 58, so three fit whole and the fourth
    // is cut after 34: 46 + 174 + 34 = 254.
    EXPECT_TRUE(same_text(expected.substr(0, 254), t.records[0].info));
}

// An absent output is never written, and the order of the steps still holds.
TEST(DecodeRecord, AbsentOutputsAreSkipped) {
    ExactTelegram t(rsp_ud_frame("0C 13 78 56 34 12 0F 01 02 02 7F 12 34"));
    RecordSpan table[8];
    int count = 0;
    split_records(t.data(), t.length(), table, 8, count);
    ASSERT_EQ(2, count);  // the 0x0F record takes the rest
    Text255 description, unit, value, info;

    // A marker: the text must survive a call that gets null for the unit, while the other three
    // are written.
    unit.set("untouched");
    decode_record(0, table, t.data(), t.length(), &description, nullptr, &value, &info);
    EXPECT_EQ(unit, "untouched");
    EXPECT_EQ(description, "Volume");
    EXPECT_EQ(value, "12345678");

    // Without a value output a 0x0F record is not ended early: its info says why.
    decode_record(1, table, t.data(), t.length(), &description, &unit, nullptr, &info);
    // The byte 01 after 0x0F is read as an ordinary VIF here, hence "Energy"; with a value output
    // such a record gives "telegram end".
    EXPECT_EQ(description, "Energy");
    // The marker is gone, so this call did write the unit, as an empty text.
    EXPECT_EQ(unit, "");
    EXPECT_EQ(info, "manufacturer-specific");

    // Nothing to compare: with all outputs null the call only has to return.
    decode_record(0, table, t.data(), t.length(), nullptr, nullptr, nullptr, nullptr);
}

TEST(HexBytesText, Format) {
    const uint8_t bytes[] = {0x12, 0x34, 0xAB};
    Text255 text;
    // Digits are lowercase and a blank follows each byte, the last one included.
    hex_bytes_text(bytes, 3, text);
    EXPECT_EQ(text, "12 34 ab ");
    // The same text object is used again, so zero bytes must clear the earlier content and not
    // leave it standing.
    hex_bytes_text(bytes, 0, text);
    EXPECT_EQ(text, "");
}

}  // namespace
