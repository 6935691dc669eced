#include "mbus/commands/parameter_input.h"

#include <cstring>

#include "mbus/commands/choices.h"
#include "platform/profile.h"

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_separator(char c) { return c == ',' || c == '.'; }

const char* skip_spaces(const char* text) {
    while (is_space(*text)) ++text;
    return text;
}

// The offset panel looks at this many characters for sign, degrees, separator and tenths.
constexpr int kOffsetWindow = 4;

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

bool parse_primary_address(const char* text, int& address) {
    int value = 0;
    if (!read_leading_int(text, value)) return false;
    if (value < kMinPrimaryAddress || value > kMaxPrimaryAddress) return false;
    address = value;
    return true;
}

bool parse_baud_rate(const char* text, int& rate) {
    int value = 0;
    if (!read_leading_int(text, value) || baud_rate_index(value) < 0) return false;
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
    if (!read_leading_int(text, value) || value < 0 || value >= kSensorTypeCount) return false;
    code = value;
    return true;
}

OffsetInput parse_temperature_offset(const char* text, int& tenths) {
    // Blanks do not take up the positions of the number.
    const char* number = skip_spaces(text ? text : "");
    int degrees = 0;
    read_leading_int(number, degrees);
    if (degrees <= -7 || degrees >= 7) return offset_degrees_out_of_range;

    // Sign and digits of the first positions without the separator, cut after one decimal.
    char digits[kOffsetWindow + 1];
    int used = 0;
    int separator = -1;
    for (int i = 0; i < kOffsetWindow && number[i] != '\0'; ++i) {
        if (is_separator(number[i])) {
            separator = i;
        } else {
            digits[used++] = number[i];
        }
        if (separator >= 0 && i > separator) break;
    }
    digits[used] = '\0';

    int value = 0;
    if (!read_leading_int(digits, value)) return offset_not_a_number;
    bool tenths_given = separator >= 0 && separator + 1 < kOffsetWindow && is_digit(number[separator + 1]);
    if (!tenths_given) value *= 10;  // at most four characters: no overflow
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
