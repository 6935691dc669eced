// Every code behind the extension VIFs 0xFB and 0xFD: its quantity, its plain unit and its
// scale, read back from a record holding 1. A code not listed here must be unknown.
#include <gtest/gtest.h>

#include <cstdio>
#include <span>
#include <string>

#include "decode_fixture.h"

namespace {

// Codes first..last share the quantity and unit; the value of 1 is multiplier x 10^exponent at
// first, one power of ten more at each next code (step 1), or the same (step 0).
struct CodeRow {
    // Both ends are inclusive and hold the code without its extension bit, so they stay within
    // 0x00 to 0x7F. Rows of one table must not overlap, because the lookup in expect_every_code
    // expects one match at most.
    uint8_t first, last;
    const char* quantity;
    const char* unit;
    // Applies to a raw value of 1 in the unit of this row, so a code scaled in kilo units is
    // written here with the plain unit and an exponent of 3.
    int exponent;
    // With exponent 0 and step 1, the row 0x14 to 0x17 expects 1, 10, 100 and 1000 var for a raw
    // 1.
    int step;
    // Carries the factors that are no power of ten: a storage interval of one minute is expected
    // as 60 s, one hour as 3600 s and one day as 86400 s. Rows that leave it out get 1.
    uint32_t multiplier = 1;
};

// A marker in the unit column, recognised by its address and not its text. A date row has to name
// kDate itself; a literal "date" would be taken for a unit.
constexpr const char* kDate = "date";  // the record is a date: no number

// The gaps count as much as the rows: 0x06, for instance, is not listed, so the decoder must
// report it as unknown. The degree sign is the single byte 0xB0, and its literal is closed before
// F or C because both are hex digits and would otherwise be read as part of the escape.
constexpr CodeRow kFbCodes[] = {
    {0x00, 0x01, "Energy", "Wh", 5, 1},
    {0x02, 0x03, "Reactive energy", "varh", 3, 1},
    {0x04, 0x05, "Apparent energy", "VAh", 3, 1},
    {0x08, 0x09, "Energy", "J", 8, 1},
    {0x0C, 0x0F, "Energy", "cal", 5, 1},
    {0x10, 0x11, "Volume", "m3", 2, 1},
    {0x14, 0x17, "Reactive power", "var", 0, 1},
    {0x18, 0x19, "Mass", "kg", 5, 1},
    {0x1A, 0x1B, "Relative humidity", "%", -1, 1},
    {0x20, 0x20, "Volume", "ft3", 0, 0},
    {0x21, 0x21, "Volume", "ft3", -1, 0},
    {0x22, 0x22, "Volume", "gal", -1, 0},
    {0x23, 0x23, "Volume", "gal", 0, 0},
    {0x24, 0x24, "Volume flow", "gal/min", -3, 0},
    {0x25, 0x25, "Volume flow", "gal/min", 0, 0},
    {0x26, 0x26, "Volume flow", "gal/h", 0, 0},
    {0x28, 0x29, "Power", "W", 5, 1},
    {0x2A, 0x2A, "Phase angle voltage to voltage", "\xB0", -1, 0},
    {0x2B, 0x2B, "Phase angle voltage to current", "\xB0", -1, 0},
    {0x2C, 0x2F, "Frequency", "Hz", -3, 1},
    {0x30, 0x31, "Power", "J/h", 8, 1},
    {0x34, 0x37, "Apparent power", "VA", 0, 1},
    {0x58, 0x5B, "Flow temperature", "\xB0" "F", -3, 1},
    {0x5C, 0x5F, "Return temperature", "\xB0" "F", -3, 1},
    {0x60, 0x63, "Temperature difference", "\xB0" "F", -3, 1},
    {0x64, 0x67, "External temperature", "\xB0" "F", -3, 1},
    {0x70, 0x73, "Cold/warm temperature limit", "\xB0" "F", -3, 1},
    {0x74, 0x77, "Cold/warm temperature limit", "\xB0" "C", -3, 1},
    {0x78, 0x7F, "Cumulative count max power", "W", -3, 1},
};

// Codes left out, and so expected to be unknown, are 0x23, 0x3C to 0x3F and 0x77 upward. In the
// stepped rows a raw 1 means 1 V at code 0x49 (-9 + 9) and 1 A at code 0x5C (-12 + 12).
constexpr CodeRow kFdCodes[] = {
    {0x00, 0x03, "Credit", "EUR", -3, 1},
    {0x04, 0x07, "Debit", "EUR", -3, 1},
    {0x08, 0x08, "Access number", "", 0, 0},
    {0x09, 0x09, "Medium", "", 0, 0},
    {0x0A, 0x0A, "Manufacturer", "", 0, 0},
    {0x0B, 0x0B, "Parameter set identification", "", 0, 0},
    {0x0C, 0x0C, "Model/version", "", 0, 0},
    {0x0D, 0x0D, "Hardware version", "", 0, 0},
    {0x0E, 0x0E, "Firmware version", "", 0, 0},
    {0x0F, 0x0F, "Software version", "", 0, 0},
    {0x10, 0x10, "Customer location", "", 0, 0},
    {0x11, 0x11, "Customer", "", 0, 0},
    {0x12, 0x12, "Access code user", "", 0, 0},
    {0x13, 0x13, "Access code operator", "", 0, 0},
    {0x14, 0x14, "Access code system operator", "", 0, 0},
    {0x15, 0x15, "Access code developer", "", 0, 0},
    {0x16, 0x16, "Password", "", 0, 0},
    {0x17, 0x17, "Error flags", "", 0, 0},
    {0x18, 0x18, "Error mask", "", 0, 0},
    {0x19, 0x19, "Security key", "", 0, 0},
    {0x1A, 0x1A, "Digital output", "", 0, 0},
    {0x1B, 0x1B, "Digital input", "", 0, 0},
    {0x1C, 0x1C, "Baud rate", "Bd", 0, 0},
    {0x1D, 0x1D, "Response delay time", "bit times", 0, 0},
    {0x1E, 0x1E, "Retry", "", 0, 0},
    {0x1F, 0x1F, "Remote control", "", 0, 0},
    {0x20, 0x20, "First storage number", "", 0, 0},
    {0x21, 0x21, "Last storage number", "", 0, 0},
    {0x22, 0x22, "Size of storage block", "", 0, 0},
    {0x24, 0x24, "Storage interval", "s", 0, 0},
    {0x25, 0x25, "Storage interval", "s", 0, 0, 60},
    {0x26, 0x26, "Storage interval", "s", 0, 0, 3600},
    {0x27, 0x27, "Storage interval", "s", 0, 0, 86400},
    {0x28, 0x28, "Storage interval", "month", 0, 0},
    {0x29, 0x29, "Storage interval", "year", 0, 0},
    {0x2A, 0x2A, "Operator specific data", "", 0, 0},
    {0x2B, 0x2B, "Time point second", "", 0, 0},
    {0x2C, 0x2C, "Duration since last readout", "s", 0, 0},
    {0x2D, 0x2D, "Duration since last readout", "s", 0, 0, 60},
    {0x2E, 0x2E, "Duration since last readout", "s", 0, 0, 3600},
    {0x2F, 0x2F, "Duration since last readout", "s", 0, 0, 86400},
    {0x30, 0x30, "Start of tariff", kDate, 0, 0},
    {0x31, 0x31, "Duration of tariff", "s", 0, 0, 60},
    {0x32, 0x32, "Duration of tariff", "s", 0, 0, 3600},
    {0x33, 0x33, "Duration of tariff", "s", 0, 0, 86400},
    {0x34, 0x34, "Period of tariff", "s", 0, 0},
    {0x35, 0x35, "Period of tariff", "s", 0, 0, 60},
    {0x36, 0x36, "Period of tariff", "s", 0, 0, 3600},
    {0x37, 0x37, "Period of tariff", "s", 0, 0, 86400},
    {0x38, 0x38, "Period of tariff", "month", 0, 0},
    {0x39, 0x39, "Period of tariff", "year", 0, 0},
    {0x3A, 0x3A, "Dimensionless", "", 0, 0},
    {0x3B, 0x3B, "Data container for wireless M-Bus", "", 0, 0},
    {0x40, 0x4F, "Voltage", "V", -9, 1},
    {0x50, 0x5F, "Current", "A", -12, 1},
    {0x60, 0x60, "Reset counter", "", 0, 0},
    {0x61, 0x61, "Cumulation counter", "", 0, 0},
    {0x62, 0x62, "Control signal", "", 0, 0},
    {0x63, 0x63, "Day of week", "", 0, 0},
    {0x64, 0x64, "Week number", "", 0, 0},
    {0x65, 0x65, "Time point of day change", "", 0, 0},
    {0x66, 0x66, "State of parameter activation", "", 0, 0},
    {0x67, 0x67, "Special supplier information", "", 0, 0},
    {0x68, 0x68, "Duration since last cumulation", "s", 0, 0, 3600},
    {0x69, 0x69, "Duration since last cumulation", "s", 0, 0, 86400},
    {0x6A, 0x6A, "Duration since last cumulation", "month", 0, 0},
    {0x6B, 0x6B, "Duration since last cumulation", "year", 0, 0},
    {0x6C, 0x6C, "Operating time battery", "s", 0, 0, 3600},
    {0x6D, 0x6D, "Operating time battery", "s", 0, 0, 86400},
    {0x6E, 0x6E, "Operating time battery", "month", 0, 0},
    {0x6F, 0x6F, "Operating time battery", "year", 0, 0},
    {0x70, 0x70, "Date and time of battery change", kDate, 0, 0},
    {0x71, 0x71, "Reception level", "dBm", 0, 0},
    {0x72, 0x72, "Daylight saving", "", 0, 0},
    {0x73, 0x73, "Listening window management", "", 0, 0},
    {0x74, 0x74, "Remaining battery life time", "s", 0, 0, 86400},
    {0x75, 0x75, "Number of times the meter was stopped", "", 0, 0},
    {0x76, 0x76, "Data container for manufacturer protocol", "", 0, 0},
};

// Formats through decimal_text, as the caller does with the decoded value, so the two texts differ
// only when the numbers do. The code must lie inside the row, since a code below first would wrap
// in the unsigned subtraction.
std::string expected_value(const CodeRow& row, unsigned code) {
    Text32 text;
    // The cast keeps the sum signed. Left unsigned, a negative exponent such as -9 would wrap to a
    // huge number.
    decimal_text({true, row.multiplier, row.exponent + row.step * static_cast<int>(code - row.first)}, text);
    return text.c_str();
}

// Walks the whole 7-bit code range and not just the rows, so a code the decoder knows but the
// table lacks fails too. It returns void because the ASSERT macros need that; a failed one ends
// the walk, leaving later codes unchecked.
void expect_every_code(uint8_t vif, std::span<const CodeRow> rows) {
    for (unsigned code = 0; code <= 0x7F; ++code) {
        // A code 0x7C starts a plain text wherever the walk of the VIF block meets it.
        if (code == 0x7C) continue;
        // Stays null for a code that no row covers, which selects the check for an unknown code
        // below.
        const CodeRow* row = nullptr;
        for (const CodeRow& r : rows) {
            if (r.first <= code && code <= r.last) row = &r;
        }
        char vif_hex[8];
        std::snprintf(vif_hex, sizeof vif_hex, "%02X %02X", vif, code);
        SCOPED_TRACE(vif_hex);
        // DIF 04 announces a 32-bit integer, low byte first, so the data bytes 01 00 00 00 are the
        // raw value 1. For code 0x2C behind 0xFB the record reads 04 FB 2C 01 00 00 00.
        ExactTelegram t(rsp_ud_frame(std::string("04 ") + vif_hex + " 01 00 00 00"));
        RecordSpan table[4];
        int count = 0;
        split_records(t.data(), t.length(), table, 4, count);
        // The decoder is given record 0 of the table next, and that entry is filled only if the
        // split found a record.
        ASSERT_EQ(count, 1);
        TypedRecord r;
        ASSERT_TRUE(decode_typed_record(0, table, t.data(), t.length(), r));
        if (!row) {
            EXPECT_STREQ(r.quantity, "Unknown");
            EXPECT_EQ(r.description, "Unknown");
            EXPECT_STREQ(r.unit.c_str(), "");
            continue;
        }
        EXPECT_STREQ(r.quantity, row->quantity);
        // Compares pointers on purpose, which works because the date rows hold kDate itself.
        if (row->unit == kDate) {
            EXPECT_FALSE(r.value.present);
            EXPECT_EQ(r.date, "") << "type F 01 00 00 00 has day 0: no date";
            continue;
        }
        EXPECT_STREQ(r.unit.c_str(), row->unit);
        Text32 value;
        decimal_text(r.value, value);
        EXPECT_EQ(value.c_str(), expected_value(*row, code));
    }
}

TEST(ExtensionCodes, EveryCodeBehindFbHasItsQuantityUnitAndScale) { expect_every_code(0xFB, kFbCodes); }
// Only this table has date rows and multipliers other than 1, so those paths of expect_every_code
// are exercised here alone.
TEST(ExtensionCodes, EveryCodeBehindFdHasItsQuantityUnitAndScale) { expect_every_code(0xFD, kFdCodes); }

// The examples: a scaling VIFE applies to the code's own unit.
TEST(ExtensionCodes, ScalingVifesApplyToTheCodesUnit) {
    struct Case {
        const char* record;
        const char* quantity;
        const char* value;
        const char* unit;
        const char* display_unit;
    };
    // In the first record AF FF is -81 as a signed 16-bit value. Code 0x17 scales by 10^3 and the
    // VIFE 0x72 by 10^-4, which gives -8.1 var. In the last one 12 x 10^3 x 10^-1 (VIFE 0x75)
    // gives 1200 varh. The humidity and reception level records carry no further VIFE and show the
    // code's own scale and sign.
    for (const Case& c : {
             Case{"02 FB 97 72 AF FF", "Reactive power", "-8.1", "var", "1.000 kvar"},
             Case{"02 FB B7 72 A5 00", "Apparent power", "16.5", "VA", "1.000 kVA"},
             Case{"02 FB 1A 13 02", "Relative humidity", "53.1", "%", "0.1 %"},
             Case{"01 FD 71 B5", "Reception level", "-75", "dBm", "dBm"},
             Case{"04 FB 82 75 0C 00 00 00", "Reactive energy", "1200", "varh", "1.0 kvarh"},
         }) {
        SCOPED_TRACE(c.record);
        ExactTelegram t(rsp_ud_frame(c.record));
        RecordSpan table[4];
        int count = 0;
        split_records(t.data(), t.length(), table, 4, count);
        TypedRecord r;
        ASSERT_TRUE(decode_typed_record(0, table, t.data(), t.length(), r));
        EXPECT_STREQ(r.quantity, c.quantity);
        Text32 value;
        decimal_text(r.value, value);
        EXPECT_STREQ(value.c_str(), c.value);
        EXPECT_STREQ(r.unit.c_str(), c.unit);
        // The display unit keeps the scale that the plain unit drops: "1.000 kvar" here stands
        // beside "var" above.
        EXPECT_EQ(r.display_unit, c.display_unit);
    }
}

// Type I: the six bytes of date and time with seconds (second, minute, hour with the day of the
// week, then the day, month and year of type F).
TEST(ExtensionCodes, TypeIDatesCarrySeconds) {
    struct Case {
        const char* record;
        const char* date;
        const char* display;
    };
    // The hour byte AC holds hour 12 in its low five bits and weekday 5 in the top three. The year
    // is split: the top three bits of 11 give 0 and the top four of 35 give 3, so 3 x 8 + 0 = 24,
    // while the low bits give day 17 and month 5.
    for (const Case& c : {
             // 2024-05-17 12:34:56, a Friday (5) in week 20
             Case{"06 6D 38 22 AC 11 35 14", "2024-05-17T12:34:56", "17.05.24 12:34:56"},
             // the invalid bit of the minute byte
             Case{"06 6D 38 A2 AC 11 35 14", "", "17.05.24 12:34:56"},
             // 60 seconds is no time
             Case{"06 6D 3C 22 AC 11 35 14", "", "17.05.24 12:34:60"},
         }) {
        SCOPED_TRACE(c.record);
        ExactTelegram t(rsp_ud_frame(c.record));
        RecordSpan table[4];
        int count = 0;
        split_records(t.data(), t.length(), table, 4, count);
        TypedRecord r;
        ASSERT_TRUE(decode_typed_record(0, table, t.data(), t.length(), r));
        // An unusable time leaves the date empty, yet the display text still shows the digits as
        // sent, even 60 seconds.
        EXPECT_EQ(r.date, c.date);
        EXPECT_EQ(r.display_value, c.display);
        EXPECT_STREQ(r.quantity, "Date and time");
    }
}

}  // namespace
