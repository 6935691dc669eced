#include "mbus/commands/parameter_input.h"

#include <climits>
#include <cstring>

#include "mbus/commands/setting_values.h"
#include "platform/profile.h"

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_separator(char c) { return c == ',' || c == '.'; }

const char* skip_spaces(const char* text) {
    while (is_space(*text)) ++text;
    return text;
}

// Digits at text, saturated well above any int; advances past them. Returns their count.
int take_digits(const char*& text, long long& value) {
    constexpr long long kCap = 1'000'000'000'000LL;
    value = 0;
    int count = 0;
    for (; is_digit(*text); ++text, ++count) {
        if (value < kCap) value = value * 10 + (*text - '0');
    }
    return count;
}

// An optional sign at text; advances past it. Returns -1 or +1.
int take_sign(const char*& text) {
    if (*text != '-' && *text != '+') return 1;
    return *text++ == '-' ? -1 : 1;
}

// The rest of an offset text: blanks, then "°C" or "C" (Windows-1252), then blanks.
bool is_unit_tail(const char* text) {
    text = skip_spaces(text);
    if (text[0] == '\xB0' && text[1] == 'C') {
        text += 2;
    } else if (text[0] == 'C') {
        ++text;
    }
    return *skip_spaces(text) == '\0';
}

// A decimal 0..255 of one to three digits at text; advances past it.
bool take_byte_number(const char*& text) {
    int value = 0;
    int digits = 0;
    for (; is_digit(*text) && digits < 4; ++text, ++digits) value = value * 10 + (*text - '0');
    return digits >= 1 && digits <= 3 && value <= 255;
}

}  // namespace

bool read_leading_int(const char* text, int& value) {
    if (!text) return false;
    const char* p = skip_spaces(text);
    if (*p == '+') {
        ++p;
        if (!is_digit(*p)) return false;
    }
    return parse_leading_int(p, value);
}

bool read_whole_int(const char* text, int& value) {
    if (!text) return false;
    const char* p = skip_spaces(text);
    const int sign = take_sign(p);
    long long magnitude = 0;
    if (take_digits(p, magnitude) == 0 || *skip_spaces(p) != '\0') return false;
    const long long signed_value = sign * magnitude;
    value = signed_value < INT_MIN ? INT_MIN : signed_value > INT_MAX ? INT_MAX : static_cast<int>(signed_value);
    return true;
}

bool parse_primary_address(const char* text, int& address) {
    int value = 0;
    if (!read_whole_int(text, value)) return false;
    if (value < kMinPrimaryAddress || value > kMaxPrimaryAddress) return false;
    address = value;
    return true;
}

bool parse_baud_rate(const char* text, int& rate) {
    int value = 0;
    if (!read_whole_int(text, value) || baud_rate_index(value) < 0) return false;
    rate = value;
    return true;
}

bool parse_sensor_type(const char* text, int& code) {
    if (!text) return false;
    for (int i = 0; i < kSensorTypeCount; ++i) {
        if (std::strcmp(text, kSensorTypes[i]) == 0) {
            code = i;
            return true;
        }
    }
    int value = 0;
    if (!read_whole_int(text, value) || value < 0 || value >= kSensorTypeCount) return false;
    code = value;
    return true;
}

OffsetInput parse_temperature_offset(const char* text, int& tenths) {
    const char* p = skip_spaces(text ? text : "");
    const int sign = take_sign(p);
    long long degrees = 0, tenth = 0;
    int digits = take_digits(p, degrees);
    int decimals = 0;
    if (is_separator(*p)) {
        ++p;
        decimals = take_digits(p, tenth);
    }
    // A second decimal would be cut by the device's tenths: refused rather than changed.
    if (digits + decimals == 0 || decimals > 1 || !is_unit_tail(p)) return offset_not_a_number;
    if (degrees >= 7) return offset_degrees_out_of_range;
    const int value = sign * static_cast<int>(degrees * 10 + tenth);
    if (value < kMinOffsetTenths || value > kMaxOffsetTenths) return offset_tenths_out_of_range;
    tenths = value;
    return offset_accepted;
}

bool is_device_secondary_address(const char* text) {
    if (!text || std::strlen(text) > 31) return false;
    for (int i = 0; i < 8; ++i) {
        char c = text[i];
        // f would be the selection wildcard and reach every device that shares the rest.
        bool nibble = is_digit(c) || (c >= 'a' && c <= 'e') || (c >= 'A' && c <= 'E');
        if (!nibble) return false;
    }
    if (text[8] != '-' || text[12] != '-') return false;
    // The characters the decoder writes for a manufacturer code: 6 bits, then 5 and 5.
    auto in = [](char c, int low, int high) {
        int code = static_cast<unsigned char>(c);
        return code >= low && code <= high;
    };
    if (!in(text[9], 0x40, 0x7F) || !in(text[10], 0x40, 0x5F) || !in(text[11], 0x40, 0x5F)) return false;
    const char* p = text + 13;
    if (!take_byte_number(p) || *p++ != '-') return false;
    return take_byte_number(p) && *p == '\0';
}
