#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>

#include "decode_fixture.h"

namespace {

struct ValueCase {
    const char* record;
    const char* value;
};

class ValueText : public ::testing::TestWithParam<ValueCase> {};

TEST_P(ValueText, OfTheFirstRecord) {
    DecodedTelegram t = decode_all(rsp_ud_frame(GetParam().record));
    ASSERT_FALSE(t.records.empty());
    EXPECT_TRUE(same_text(GetParam().value, t.records[0].value)) << GetParam().record;
}

INSTANTIATE_TEST_SUITE_P(
    Integers, ValueText,
    ::testing::Values(ValueCase{"00 13", " "}, ValueCase{"01 13 FE", "-2"}, ValueCase{"01 13 7F", "127"},
                      ValueCase{"02 13 00 FF", "-256"}, ValueCase{"02 13 FF 7F", "32767"},
                      ValueCase{"02 13 00 80", "-32768"},
                      // 24 bits are signed like every other width
                      ValueCase{"03 13 FF FF FF", "-1"}, ValueCase{"03 13 FF FF 7F", "8388607"},
                      ValueCase{"03 13 00 00 80", "-8388608"}, ValueCase{"04 13 E8 03 00 00", "1000"},
                      ValueCase{"04 13 FF FF FF FF", "-1"}, ValueCase{"04 13 00 00 00 80", "-2147483648"},
                      ValueCase{"06 13 01 00 00 80 00 00", "2147483649"},
                      ValueCase{"06 13 FF FF FF FF FF FF", "-1"},
                      ValueCase{"06 13 FF FF FF FF FF 7F", "140737488355327"},
                      ValueCase{"07 13 01 00 00 00 01 00 00 00", "4294967297"},
                      ValueCase{"07 13 FF FF FF FF FF FF FF 7F", "9223372036854775807"},
                      ValueCase{"07 13 00 00 00 00 00 00 00 80", "-9223372036854775808"},
                      ValueCase{"04 13 00 00 00 00", "0"}));

INSTANTIATE_TEST_SUITE_P(Reals, ValueText,
                         ::testing::Values(ValueCase{"05 13 00 00 00 00", ".000000"},
                                           ValueCase{"05 13 00 00 C0 3F", "1.500000"},
                                           ValueCase{"05 13 00 00 C0 BF", "-1.500000"},
                                           ValueCase{"05 13 00 00 00 3F", ".500000"},
                                           ValueCase{"05 13 00 24 74 49", "1000000.000000"},
                                           ValueCase{"05 13 00 00 80 7F", "inf"}));

INSTANTIATE_TEST_SUITE_P(
    Bcd, ValueText,
    ::testing::Values(ValueCase{"09 13 12", "12"}, ValueCase{"0A 13 34 12", "1234"}, ValueCase{"0B 13 56 34 12", "123456"},
                      ValueCase{"0C 13 78 56 34 12", "12345678"}, ValueCase{"0E 13 90 78 56 34 12 00", "1234567890"},
                      // letters stay, and no sign is taken from the top nibble
                      ValueCase{"0C 13 78 56 34 F2", "f2345678"}, ValueCase{"0A 13 0A 00", "a"},
                      ValueCase{"0C 13 12 00 00 00", "12"}, ValueCase{"0C 13 00 00 00 00", "0"},
                      ValueCase{"08 13", "0"}));

INSTANTIATE_TEST_SUITE_P(
    VariableLength, ValueText,
    ::testing::Values(ValueCase{"0D 13 02 31 30", "01"}, ValueCase{"0D 13 03 63 62 61", "abc"},
                      ValueCase{"0D 13 03 63 00 61", "a"}, ValueCase{"0D 13 00", ""},
                      ValueCase{"0D 13 D2 00 00", "-0000"}, ValueCase{"0D 13 C2 00 01", "100"},
                      ValueCase{"0D 13 C3 56 34 12", "123456"}, ValueCase{"0D 13 E2 FE FF", "65534"},
                      ValueCase{"0D 13 E4 FE FF FF FF", "-2"}, ValueCase{"0D 13 E6 01 00 00 00 01 00", "1"},
                      ValueCase{"0D 13 F1 5B", "91.000000"}, ValueCase{"0D 13 F1 00", ".000000"}));

INSTANTIATE_TEST_SUITE_P(
    Dates, ValueText,
    ::testing::Values(ValueCase{"02 6C 65 0C", "5.12.03"}, ValueCase{"04 6D 2F 0D 4C 11", "12.01.10 13:47"},
                      ValueCase{"0A 6D 00 00", "invalid format"}, ValueCase{"04 FD 30 01 02 03 04", "3.04.00 02:01"},
                      ValueCase{"02 EC 00 65 0C", "5.12.03"}, ValueCase{"04 6D 00 00 00 00", ".00.00 00:00"},
                      // a VIFE 0x6n marks a date too, but not behind 0xFD or 0xFB
                      ValueCase{"04 93 62 2F 0D 4C 11", "12.01.10 13:47"}, ValueCase{"02 FD BA 62 01 00", "1"},
                      ValueCase{"02 FD B0 00 01 00", "1"}, ValueCase{"02 6D FE FF", "30.15.127"}));

INSTANTIATE_TEST_SUITE_P(Special, ValueText,
                         ::testing::Values(ValueCase{"0F 01 02 03", "-"}, ValueCase{"1F", "-"}, ValueCase{"2F 2F", "-"},
                                           ValueCase{"02 7F 12 34", "12 34 "}, ValueCase{"03 FF 00 01 02 03", "01 02 03 "}));

struct UnitCase {
    const char* vif_block;
    const char* unit;
};

class UnitText : public ::testing::TestWithParam<UnitCase> {};

TEST_P(UnitText, OfTheFirstRecord) {
    DecodedTelegram t = decode_all(rsp_ud_frame(std::string("01 ") + GetParam().vif_block + " 00"));
    ASSERT_FALSE(t.records.empty());
    EXPECT_TRUE(same_text(GetParam().unit, t.records[0].unit)) << GetParam().vif_block;
}

INSTANTIATE_TEST_SUITE_P(
    Primary, UnitText,
    ::testing::Values(UnitCase{"00", "0.001 Wh"}, UnitCase{"03", "Wh"}, UnitCase{"06", "1000 Wh"}, UnitCase{"08", "J"},
                      UnitCase{"0B", "1000 J"}, UnitCase{"13", "0.001 m3"}, UnitCase{"93 00", "0.001 m3"},
                      UnitCase{"17", "10 m3"}, UnitCase{"1B", "kg"}, UnitCase{"20", "second"}, UnitCase{"22", "hour"},
                      UnitCase{"27", "day"}, UnitCase{"2B", "W"}, UnitCase{"33", "1000 J/h"}, UnitCase{"3B", "0.001 m3/h"},
                      UnitCase{"40", "0.0000001 m3/min"}, UnitCase{"48", "0.000000001 m3/s"}, UnitCase{"53", "kg/h"},
                      UnitCase{"5A", "0.1 grad C"}, UnitCase{"5C", "0.001 grad C"}, UnitCase{"61", "0.01 K"},
                      UnitCase{"67", "grad C"}, UnitCase{"6B", "bar"}, UnitCase{"6D", ""}, UnitCase{"6E", ""},
                      UnitCase{"71", "minute"}, UnitCase{"76", "hour"}, UnitCase{"78", ""}, UnitCase{"7A", ""},
                      UnitCase{"7C 01 41", ""}, UnitCase{"FC 01 41 00", ""}));

INSTANTIATE_TEST_SUITE_P(
    ExtensionFd, UnitText,
    ::testing::Values(UnitCase{"FD 00", "0.001000"}, UnitCase{"FD 02", "0.100000"}, UnitCase{"FD 07", "1.000000"},
                      UnitCase{"FD 1C", "Baud"}, UnitCase{"FD 9C 00", "Baud"}, UnitCase{"FD 1D", "BitTimes"},
                      UnitCase{"FD 40", "0.000000001 V"}, UnitCase{"FD 46", "0.001000 V"}, UnitCase{"FD 49", "1.000000 V"},
                      UnitCase{"FD 4A", "10.000000 V"}, UnitCase{"FD 50", "0.000000000001 A"},
                      UnitCase{"FD 5C", "1.000000 A"}, UnitCase{"FD 3A", ""}, UnitCase{"FD 30", ""}));

INSTANTIATE_TEST_SUITE_P(
    ExtensionFb, UnitText,
    ::testing::Values(UnitCase{"FB 00", "0.1 MWh"}, UnitCase{"FB 01", "1.0 MWh"}, UnitCase{"FB 09", "1.0 GJ"},
                      UnitCase{"FB 10", " 100 m3"}, UnitCase{"FB 11", "1000 m3"}, UnitCase{"FB 18", " 100 t"},
                      UnitCase{"FB 21", "0.1 feet3"}, UnitCase{"FB 24", "0.001 american gallon/min"},
                      UnitCase{"FB 26", "american gallon/h"}, UnitCase{"FB 28", "0.1 MW"}, UnitCase{"FB 31", "1.0 GJ/h"},
                      // the degree sign is the one Windows-1252 byte 0xB0
                      UnitCase{"FB 5A", "0.100 \xB0" "F"}, UnitCase{"FB 67", "1.000 \xB0" "F"},
                      UnitCase{"FB 70", "0.001 \xB0" "F"}, UnitCase{"FB 74", "0.001 grad C"},
                      UnitCase{"FB 78", "0.001 W"}, UnitCase{"FB 7F", "10000.000 W"}, UnitCase{"FB 20", "feet3"},
                      UnitCase{"FB 06", ""}, UnitCase{"FB 1A", "0.1 %"}, UnitCase{"FB 17", "1.000 kvar"},
                      UnitCase{"FB 2C", "0.001 Hz"}, UnitCase{"FB 34", "0.001 kVA"}, UnitCase{"FB 03", "10.0 kvarh"}));

TEST(UnitText, SpecialFunctionHasNone) {
    ExactTelegram t(rsp_ud_frame("0F 13 01 02"));
    RecordSpan table[4];
    int count = 0;
    split_records(t.data(), t.length(), table, 4, count);
    Text255 unit, value;
    unit.set("stale");
    EXPECT_FALSE(unit_text(t.data(), t.length(), table[0], unit));
    EXPECT_TRUE(unit.empty());
    EXPECT_FALSE(value_text(t.data(), t.length(), table[0], value));
    EXPECT_EQ(value, "-");
}

// The decimal point stays "." under a locale whose printf writes ",".
class FrenchNumbers : public ::testing::Test {
protected:
    void SetUp() override {
#ifdef _WIN32
        const char* french = "French_France.1252";
#else
        const char* french = "fr_FR.UTF-8";
#endif
        ASSERT_NE(nullptr, std::setlocale(LC_NUMERIC, french))
            << "the " << french << " locale is missing: run scripts/setup (it generates it)";
        char probe[16];
        std::snprintf(probe, sizeof probe, "%.1f", 1.5);
        ASSERT_STREQ("1,5", probe) << "the locale does not change the decimal point";
    }
    void TearDown() override { std::setlocale(LC_NUMERIC, "C"); }
};

TEST_F(FrenchNumbers, RealsFactorsAndUnitsKeepThePoint) {
    DecodedTelegram t = decode_all(rsp_ud_frame("05 13 00 00 C0 3F 04 93 70 01 00 00 00 01 FD 49 00 01 FB 00 00"));
    ASSERT_EQ(4u, t.records.size());
    EXPECT_EQ("1.500000", t.records[0].value);
    EXPECT_EQ("value actual / device 0 / tariff 0 / storage 0 / Multiplicative correction factor: 0.000001",
              t.records[1].info);
    EXPECT_EQ("1.000000 V", t.records[2].unit);
    EXPECT_EQ("0.1 MWh", t.records[3].unit);
    Text255 text;
    vife_text(0x78, text);
    EXPECT_EQ(text, "Additive correction constant: 0.001000");
}

}  // namespace
