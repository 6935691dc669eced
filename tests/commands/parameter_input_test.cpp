/*
 * Checks the functions that turn typed command parameters into numbers, and the one that judges a
 * secondary address. Each test walks a table of texts and compares the returned verdict with the
 * expected one. The number parsers hand their value back through a reference, so the variable is
 * preset before the call to show whether it was written. Refused texts matter as much as accepted
 * ones, because a partly read number would otherwise reach a device.
 */
#include <gtest/gtest.h>

#include "mbus/commands/setting_values.h"
#include "mbus/commands/parameter_input.h"

namespace {

// The offset is counted in tenths of a degree, so "-6.4" gives -64. The two range verdicts differ
// by where the limit is passed: "6.5" still has allowed degrees but too many tenths, while "7"
// already fails on its degrees.
TEST(ParameterInput, TemperatureOffset) {
    struct Case {
        const char* text;
        OffsetInput status;
        int tenths;
    };
    // The degree sign is written as a literal of its own because a hex escape takes in following
    // hex digits: "\xB0C" would be read as one oversized character code.
    const Case cases[] = {
        {"1.5", offset_accepted, 15},
        {"1,5", offset_accepted, 15},
        {"-0.3", offset_accepted, -3},
        {"6.4", offset_accepted, 64},
        {"-6.4", offset_accepted, -64},
        {"+6.4", offset_accepted, 64},
        {"-1.2 \xB0" "C", offset_accepted, -12},  // the row's text with its unit
        {"1.5 \xB0" "C", offset_accepted, 15},
        {"1.5\xB0" "C  ", offset_accepted, 15},
        {"-1.2 C", offset_accepted, -12},
        {"-.5", offset_accepted, -5},
        // Whole degrees without tenths, and blanks before the number.
        {"5", offset_accepted, 50},
        {"2", offset_accepted, 20},
        {"-6", offset_accepted, -60},
        {"1.", offset_accepted, 10},
        {"5 \xB0" "C", offset_accepted, 50},
        {"  1.5", offset_accepted, 15},
        {"\t-1,2", offset_accepted, -12},
        {"0", offset_accepted, 0},
        {"6.5", offset_tenths_out_of_range, 0},
        {"-6.5", offset_tenths_out_of_range, 0},
        {"7", offset_degrees_out_of_range, 0},
        {"-7.0", offset_degrees_out_of_range, 0},
        {"4294967297", offset_degrees_out_of_range, 0},  // saturates, does not wrap to 1
        {"-99999999999", offset_degrees_out_of_range, 0},
        // No number at all: refused rather than read as 0.0 degrees.
        {"abc", offset_not_a_number, 0},
        {"", offset_not_a_number, 0},
        {"   ", offset_not_a_number, 0},
        {"-", offset_not_a_number, 0},
        {".", offset_not_a_number, 0},
        // The whole text is the number: what was not typed is never sent.
        {"6,45", offset_not_a_number, 0},  // more decimals than the device takes
        {"2.55", offset_not_a_number, 0},
        {"0x10", offset_not_a_number, 0},
        {"1e308", offset_not_a_number, 0},
        {"1.2.3", offset_not_a_number, 0},
        {"1.5 F", offset_not_a_number, 0},
        {"1.5 \xB0", offset_not_a_number, 0},
        {"1.5 \xB0" "C C", offset_not_a_number, 0},
        {"1 5", offset_not_a_number, 0},
        {"- 1.5", offset_not_a_number, 0},
        {"\xB0" "C", offset_not_a_number, 0},
        {"7x", offset_not_a_number, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("\"") + c.text + "\"");
        // 999 lies outside the accepted -64..64, so a parser that wrote something before refusing
        // would be noticed.
        int tenths = 999;
        EXPECT_EQ(parse_temperature_offset(c.text, tenths), c.status);
        EXPECT_EQ(tenths, c.status == offset_accepted ? c.tenths : 999);  // untouched when refused
    }
}

TEST(ParameterInput, PrimaryAddress) {
    struct Case {
        const char* text;
        bool accepted;
        int address;
    };
    // 4294967297 is 2^32 + 1. Cut to 32 bits it would become 1, a valid address, so the overflow
    // has to be caught before the range check.
    const Case cases[] = {
        {"1", true, 1},           {"250", true, 250}, {" 17", true, 17},  {"17 ", true, 17},
        {"+9", true, 9},          {"0", false, 0},    {"251", false, 0},  {"abc", false, 0},
        {"", false, 0},           {"-5", false, 0},   {"4294967297", false, 0},  // saturated, not 1
        {"+-5", false, 0},        {"17x", false, 0},  {"9.9", false, 0},  {"7 7", false, 0},
        {"0x10", false, 0},       {"1e2", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("\"") + c.text + "\"");
        int address = 0;
        EXPECT_EQ(parse_primary_address(c.text, address), c.accepted);
        if (c.accepted) {
            EXPECT_EQ(address, c.address);
        }
    }
}

TEST(ParameterInput, BaudRateIsOneOfTheEight) {
    // The accepted rates come from the table itself, so a changed table is followed here; the
    // refused list below is fixed and has to be kept apart from it.
    for (int rate : kBaudRates) {
        int read = 0;
        EXPECT_TRUE(parse_baud_rate(std::to_string(rate).c_str(), read));
        EXPECT_EQ(read, rate);
    }
    for (const char* text : {"1234", "0", "", "fast", "115200", "-9600", "9600x", "9600.5", "2400 bit/s"}) {
        int read = 0;
        EXPECT_FALSE(parse_baud_rate(text, read)) << text;
    }
}

TEST(ParameterInput, SensorTypeByCodeOrText) {
    for (int code = 0; code < kSensorTypeCount; ++code) {
        int read = -1;
        EXPECT_TRUE(parse_sensor_type(kSensorTypes[code], read)) << kSensorTypes[code];
        EXPECT_EQ(read, code);
        // Set back to -1 because the first call already left the right code in the variable;
        // without this the second check would pass even if nothing was written.
        read = -1;
        EXPECT_TRUE(parse_sensor_type(std::to_string(code).c_str(), read));
        EXPECT_EQ(read, code);
    }
    // The degree sign must be the single Windows-1252 byte, and the whole text must match.
    for (const char* text :
         {"PT1000 (-30...+130\xC2\xB0" "C)", "PT1000 (-30...+130\xB0" "C", "12", "-1", "", "PT1000", "3x", "3.0"}) {
        // "12" is refused as a code past the end, which holds while kSensorTypeCount is at most
        // 12.
        int read = -1;
        EXPECT_FALSE(parse_sensor_type(text, read)) << text;
    }
}

// The accepted form is eight digits, three manufacturer characters, then version and medium as
// decimal numbers up to 255. The letter f is refused in either case, since as a digit it selects
// several devices.
TEST(ParameterInput, SecondaryAddressNamesOneDevice) {
    struct Case {
        const char* text;
        bool accepted;
    };
    const Case cases[] = {
        {"12345678-ABC-1-2", true},
        {"21040117-PLM-30-0", true},
        {"1234a678-PLM-255-255", true},  // a non-decimal digit as the decoder shows it
        {"0000000a-@@@-0-0", true},
        {"1234f678-PLM-30-0", false},    // the wildcard would reach every 1234x678
        {"1234F678-PLM-30-0", false},
        {"1234567-PLM-30-0", false},
        {"123456789-PLM-30-0", false},
        {"12345678-PL-30-0", false},
        {"12345678-plm-30-0", false},
        {"12345678-PLM-256-0", false},
        {"12345678-PLM-30-", false},
        {"12345678-PLM-30", false},
        {"12345678-PLM-30-0 ", false},
        {"12345678-PLM-30-0-1", false},
        {"", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(is_device_secondary_address(c.text), c.accepted) << c.text;
    }
}

}  // namespace
