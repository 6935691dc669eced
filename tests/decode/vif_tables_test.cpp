#include <gtest/gtest.h>

#include "decode_fixture.h"
#include "mbus/decode/decode_internal.h"

namespace {

template <class Row>
void expect_table_invariants(const char* name, std::span<const Row> rows, unsigned max_code) {
    ASSERT_FALSE(rows.empty()) << name;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_LE(rows[i].range.first, rows[i].range.last) << name << " row " << i;
        EXPECT_LE(rows[i].range.last, max_code) << name << " row " << i;
        if (i > 0) {
            EXPECT_LT(rows[i - 1].range.last, rows[i].range.first) << name << " rows overlap or unordered at " << i;
        }
    }
    // The lookup finds exactly the row that holds each code.
    for (unsigned code = 0; code <= 0xFF; ++code) {
        const Row* expected = nullptr;
        for (const Row& r : rows) {
            if (r.range.first <= code && code <= r.range.last) expected = &r;
        }
        EXPECT_EQ(expected, find_row(rows, code)) << name << " code " << code;
    }
}

TEST(DecodeTables, OrderedDisjointAndFoundByTheLookup) {
    const DecodeTables& t = decode_tables();
    expect_table_invariants("primary descriptions", t.primary_descriptions, 0x7F);
    expect_table_invariants("0xFD descriptions", t.fd_descriptions, 0x7F);
    expect_table_invariants("0xFB descriptions", t.fb_descriptions, 0x7F);
    expect_table_invariants("VIFE states", t.vife_states, 0x1F);
    expect_table_invariants("VIFE texts", t.vife_texts, 0x7F);
    expect_table_invariants("primary units", t.primary_units, 0x7F);
    expect_table_invariants("0xFD units", t.fd_units, 0x7F);
    expect_table_invariants("0xFB units", t.fb_units, 0x7F);
}

struct DescribeCase {
    const char* vif_block;
    const char* description;
};

class DescribeVif : public ::testing::TestWithParam<DescribeCase> {};

TEST_P(DescribeVif, Text) {
    ExactTelegram t(rsp_ud_frame(std::string("01 ") + GetParam().vif_block + " 00"));
    RecordSpan table[4];
    int count = 0;
    split_records(t.data(), t.length(), table, 4, count);
    ASSERT_GE(count, 1);
    Text255 description;
    EXPECT_TRUE(describe_vif(t.data(), t.length(), table[0], description));
    EXPECT_TRUE(same_text(GetParam().description, description.c_str())) << GetParam().vif_block;
}

INSTANTIATE_TEST_SUITE_P(
    Primary, DescribeVif,
    ::testing::Values(DescribeCase{"13", "Volume"}, DescribeCase{"93 00", "Volume"}, DescribeCase{"00", "Energy"},
                      DescribeCase{"0F", "Energy"}, DescribeCase{"18", "Mass"}, DescribeCase{"23", "On Time"},
                      DescribeCase{"24", "Operating Time"}, DescribeCase{"37", "Power"},
                      DescribeCase{"3F", "Volume Flow"}, DescribeCase{"4F", "Volume Flow ext."},
                      DescribeCase{"50", "Mass Flow"}, DescribeCase{"5B", "Flow Temperature"},
                      DescribeCase{"5C", "Return Temperature"}, DescribeCase{"63", "Temperature-Diff."},
                      DescribeCase{"64", "External Temperature"}, DescribeCase{"6B", "Pressure"},
                      DescribeCase{"6D", "Time Point"}, DescribeCase{"6E", "H.C.A."}, DescribeCase{"6F", "Unknown"},
                      DescribeCase{"70", "Averaging Duration"}, DescribeCase{"77", "Actuality Duration"},
                      DescribeCase{"78", "Fabrication No"}, DescribeCase{"79", "Identification"},
                      DescribeCase{"7A", "Bus Address"}, DescribeCase{"7B", "Unknown"}, DescribeCase{"7D", "Unknown"},
                      DescribeCase{"7E", "Unknown"}));

INSTANTIATE_TEST_SUITE_P(
    ExtensionFd, DescribeVif,
    ::testing::Values(DescribeCase{"FD 8C 00", "Model/Version"}, DescribeCase{"FD 03", "Credit in EURO"},
                      DescribeCase{"FD 04", "Debit in EURO"}, DescribeCase{"FD 08", "Access Number"},
                      DescribeCase{"FD 14", "Access Code System Operator"}, DescribeCase{"FD 19", "Security Key"},
                      DescribeCase{"FD 1B", "Digital Input (binary)"}, DescribeCase{"FD 1C", "Baudrate"},
                      DescribeCase{"FD 26", "Storage Interval in hour"}, DescribeCase{"FD 24", "Storage Interval in second"},
                      DescribeCase{"FD 28", "Storage Interval month(s)"},
                      DescribeCase{"FD 2D", "Duration since last readout minute"}, DescribeCase{"FD 30", "Start of tariff"},
                      DescribeCase{"FD 31", "Duration of tariff"}, DescribeCase{"FD 33", "Duration of tariff"},
                      DescribeCase{"FD 37", "Period of tariff [sec to days]"},
                      DescribeCase{"FD 3A", "dimensionless / no VIF"}, DescribeCase{"FD 3B", "Data container for wireless M-Bus"}, DescribeCase{"FD 3C", "Unknown"},
                      DescribeCase{"FD 4F", "Volts"}, DescribeCase{"FD 50", "Ampere"},
                      DescribeCase{"FD 67", "Special supplier information"},
                      DescribeCase{"FD 6A", "Duration since last cumulation month"},
                      DescribeCase{"FD 6F", "Operating time battery year"},
                      DescribeCase{"FD 70", "Date and time of battery change"}, DescribeCase{"FD 71", "Reception level"}, DescribeCase{"FD 77", "Unknown"},
                      DescribeCase{"FD 7F", "Unknown"}));

INSTANTIATE_TEST_SUITE_P(
    ExtensionFb, DescribeVif,
    ::testing::Values(DescribeCase{"FB 74", "Cold/Warm Temp.-Limit"}, DescribeCase{"FB 02", "Reactive Energy"}, DescribeCase{"FB 06", "Unknown"},
                      DescribeCase{"FB 09", "Energy"}, DescribeCase{"FB 20", "Volume"}, DescribeCase{"FB 1B", "Relative Humidity"}, DescribeCase{"FB 21", "Volume"},
                      DescribeCase{"FB 26", "Volume Flow"}, DescribeCase{"FB 31", "Power"},
                      DescribeCase{"FB 6F", "Unknown"}, DescribeCase{"FB FF 00", "Cumul. count max. power"}));

INSTANTIATE_TEST_SUITE_P(PlainText, DescribeVif,
                         ::testing::Values(DescribeCase{"7C 03 78 79 7A", "zyx"}, DescribeCase{"7C 00", ""},
                                           // a zero byte ends the text (it is read last first)
                                           DescribeCase{"7C 04 41 00 42 43", "CB"},
                                           DescribeCase{"FC 02 41 42 74", "BA"}));

TEST(DescribeVif, ManufacturerSpecific) {
    for (const char* record : {"02 FF 00 12 34", "02 7F 12 34"}) {
        ExactTelegram t(rsp_ud_frame(record));
        RecordSpan table[4];
        int count = 0;
        split_records(t.data(), t.length(), table, 4, count);
        Text255 description;
        EXPECT_FALSE(describe_vif(t.data(), t.length(), table[0], description));
        EXPECT_EQ(description, "manufacturer-specific");
    }
}

TEST(DescribeVif, LongPlainTextIsCutAt254) {
    std::string text;
    for (int i = 0; i < 255; ++i) text += i == 0 ? "5A " : "41 ";  // 'Z' first on the wire, so last
    ExactTelegram t(rsp_ud_frame("00 7C FF " + text));
    RecordSpan table[4];
    int count = 0;
    split_records(t.data(), t.length(), table, 4, count);
    Text255 description;
    describe_vif(t.data(), t.length(), table[0], description);
    EXPECT_EQ(std::string(254, 'A'), description.c_str());
}

struct VifeCase {
    uint8_t vife;
    const char* text;
};

class VifeText : public ::testing::TestWithParam<VifeCase> {};

TEST_P(VifeText, Text) {
    Text255 text;
    text.set("stale");
    vife_text(GetParam().vife, text);
    EXPECT_TRUE(same_text(GetParam().text, text.c_str())) << "VIFE " << int(GetParam().vife);
}

INSTANTIATE_TEST_SUITE_P(
    States, VifeText,
    ::testing::Values(VifeCase{0x00, "Data valid."}, VifeCase{0x01, "Error: Too many DIFEs."},
                      VifeCase{0x07, "Error: Data size not implemented."}, VifeCase{0x08, ""}, VifeCase{0x0A, ""},
                      VifeCase{0x0B, "Error: Too many VIFEs."}, VifeCase{0x0F, "Error: Unimplemented action."},
                      VifeCase{0x10, ""}, VifeCase{0x15, "No data available (undefinded value)."},
                      VifeCase{0x95, "No data available (undefinded value)."}, VifeCase{0x18, "Data error."},
                      VifeCase{0x19, ""}, VifeCase{0x1C, "Error: Premature end of record."}, VifeCase{0x9F, ""}));

INSTANTIATE_TEST_SUITE_P(
    Combinable, VifeText,
    ::testing::Values(
        VifeCase{0x20, "per second"}, VifeCase{0xA6, "per year"}, VifeCase{0x27, "per revolution/measurement"},
        VifeCase{0x28, "increment per input pulse on input channel 0"},
        VifeCase{0x29, "increment per input pulse on input channel 1"},
        VifeCase{0x2B, "increment per output pulse on output channel 1"}, VifeCase{0x33, "per Kxl (Kelvin x Liter"},
        VifeCase{0x3A, "VIF contains uncorrected unit instead of corrected unit"},
        VifeCase{0x3B, "Accumulation only if positive contributions"}, VifeCase{0x3D, ""}, VifeCase{0x44, ""},
        VifeCase{0x4F, "Date (/time) of end of last upper limit exceed"},
        VifeCase{0x50, "Duration of first lower limit exceed [sec...days] second"},
        VifeCase{0x5F, "Duration of last upper limit exceed [sec...days] day"},
        VifeCase{0x62, "Duration of first.. hour"}, VifeCase{0x67, "Duration of last.. day"}, VifeCase{0x68, ""},
        VifeCase{0x70, "Multiplicative correction factor: 0.000001"},
        VifeCase{0x76, "Multiplicative correction factor: 1.000000"},
        VifeCase{0x77, "Multiplicative correction factor: 10.000000"},
        VifeCase{0x78, "Additive correction constant: 0.001000"},
        VifeCase{0x7B, "Additive correction constant: 1.000000"}, VifeCase{0x7C, ""},
        VifeCase{0xFD, "Multiplicative correction factor: 1000"}, VifeCase{0x7E, "future value"},
        VifeCase{0xFF, "Next VIFEs and data of this block are manufacturer specific"}));

TEST(UnitNames, TimeAndPeriod) {
    const char* time[] = {"second", "minute", "hour", "day"};
    const char* period[] = {"hour", "day", "month", "year"};
    for (int i = 0; i < 4; ++i) {
        EXPECT_STREQ(time[i], time_unit_name(i));
        EXPECT_STREQ(period[i], period_unit_name(i));
    }
}

}  // namespace
