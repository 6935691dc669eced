#pragma once
// Reading and checking the values a user gives the setting commands, shared by the window's
// parameter panels and the command-line tool so that both accept the same texts.
// Texts are Windows-1252, as everywhere in the core.

inline constexpr int kMinPrimaryAddress = 1;
inline constexpr int kMaxPrimaryAddress = 250;
inline constexpr int kMinOffsetTenths = -64;  // -6.4 degrees Celsius
inline constexpr int kMaxOffsetTenths = 64;

// An integer as the panels read one: leading blanks, an optional sign, the digits up to the
// first other character, saturated to the int range. False when there is no digit.
bool read_leading_int(const char* text, int& value);

// A whole text that is one integer: blanks, an optional sign, digits, blanks, nothing else;
// saturated to the int range. What the user typed is sent, or nothing: "7x" is no 7.
bool read_whole_int(const char* text, int& value);

// 1..250, the whole text read as above.
bool parse_primary_address(const char* text, int& address);
// One of the eight bus rates, the whole text read as above.
bool parse_baud_rate(const char* text, int& rate);
// A sensor type code 0..11 (the whole text), or one of the twelve sensor texts exactly
// (Windows-1252).
bool parse_sensor_type(const char* text, int& code);

// A temperature offset in degrees as a whole text: blanks, an optional sign, digits, at most
// one decimal after "." or ",", then optional blanks, "°C" or "C" and blanks ("1.5", "-1,2",
// "-1.2 °C", "5" for 5.0 degrees).
enum OffsetInput {
    offset_accepted,
    offset_degrees_out_of_range,  // the whole degrees are -7 or less, or 7 or more
    offset_tenths_out_of_range,   // the value in tenths lies outside -64..64
    offset_not_a_number,          // not of the form above: no digit, other text, two decimals
};
// The window shows the resistance message for offset_degrees_out_of_range and the
// temperature message for the other two refusals.
OffsetInput parse_temperature_offset(const char* text, int& tenths);

// A secondary address text that names exactly one device: eight identification digits (0-9,
// a-e; never the wildcard f), a hyphen, the three manufacturer characters, a hyphen, the
// version and a hyphen and the medium, both decimal 0..255.
bool is_device_secondary_address(const char* text);
