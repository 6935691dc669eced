#include "platform/text_parse.h"

#include <cstdio>

namespace {

constexpr int64_t kSecondMs = 1000;
constexpr int64_t kLongestIntervalMs = 7 * 24 * 3600 * kSecondMs;

struct DurationUnit {
    char letter;
    int64_t ms;
};
constexpr DurationUnit kDurationUnits[] = {
    {'s', kSecondMs}, {'m', 60 * kSecondMs}, {'h', 3600 * kSecondMs}, {'d', 24 * 3600 * kSecondMs}};

const DurationUnit* duration_unit(char letter) {
    for (const DurationUnit& u : kDurationUnits) {
        if (u.letter == letter) return &u;
    }
    return nullptr;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

bool parse_duration(const std::string& text, int64_t& ms) {
    ms = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        int64_t number = 0;
        const std::size_t digits_at = i;
        for (; i < text.size() && text[i] >= '0' && text[i] <= '9' && number <= kLongestIntervalMs; ++i) {
            number = number * 10 + (text[i] - '0');
        }
        const DurationUnit* unit = i < text.size() ? duration_unit(text[i]) : nullptr;
        if (i == digits_at || !unit || number > kLongestIntervalMs) return false;
        ms += number * unit->ms;
        if (ms > kLongestIntervalMs) return false;
        ++i;
    }
    return ms >= kSecondMs;
}

bool parse_hex_bytes(const std::string& text, std::vector<uint8_t>& bytes, std::string& fault) {
    bytes.clear();
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] == ' ' || text[i] == ',') {
            ++i;
            continue;
        }
        if (text[i] == '0' && i + 1 < text.size() && (text[i + 1] == 'x' || text[i + 1] == 'X')) i += 2;
        const int high = i < text.size() ? hex_digit(text[i]) : -1;
        const int low = i + 1 < text.size() ? hex_digit(text[i + 1]) : -1;
        if (high < 0 || low < 0) {
            fault = "character " + std::to_string((high < 0 ? i : i + 1) + 1) + " is not one of two hex digits of a byte";
            return false;
        }
        bytes.push_back(static_cast<uint8_t>(high * 16 + low));
        i += 2;
    }
    return true;
}

std::string hex_text(const uint8_t* bytes, int count) {
    std::string text;
    char byte[4];
    for (int i = 0; i < count; ++i) {
        std::snprintf(byte, sizeof byte, i ? " %02X" : "%02X", bytes[i]);
        text += byte;
    }
    return text;
}
