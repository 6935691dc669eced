#pragma once
// Texts that people type for durations and bytes, read the same by every program.
#include <cstdint>
#include <string>
#include <vector>

// "90s", "15m", "1h30m", "1d": a duration of 1 s to 7 days in milliseconds; false otherwise.
bool parse_duration(const std::string& text, int64_t& ms);

// Hex bytes, blanks between them allowed, an optional 0x before each; false with the place of
// the first character that is none.
bool parse_hex_bytes(const std::string& text, std::vector<uint8_t>& bytes, std::string& fault);
// The bytes as parse_hex_bytes reads them back: "0F 02", upper case, one blank between.
std::string hex_text(const uint8_t* bytes, int count);
