#pragma once
// How the bus is driven, as the settings file sets it: timing, extra wait and repeats in
// section "COM", the walk with hexadecimal digits in section "SEARCH".
#include <string>
#include <vector>

#include "mbus/commands/command_block.h"

inline constexpr const char* kTimingKey = "timing";
inline constexpr const char* kExtraWaitKey = "extra_wait_ms";
inline constexpr const char* kRetriesKey = "retries";
inline constexpr const char* kSearchSection = "SEARCH";
inline constexpr const char* kHexDigitsKey = "hex_digits";
inline constexpr const char* kRetriesAlwaysKey = "retries_always";
inline constexpr int kRetriesMax = 3;
inline constexpr int kRetriesUnset = -1;

struct BusSettings {
    TimingMode timing = TimingMode::standard;
    int32_t extra_wait_ms = 0;
    int32_t retries = kRetriesUnset;  // unset: the timing's own default
    bool hex_digits = false;
    bool retries_always = false;  // repeat silent probes before any answer was lost
    bool siblings = false;        // the search probes the siblings of hits under a wildcard; no key
};

// A value of the file that was not taken, for a caller that names it to its user.
struct IgnoredSetting {
    const char* key;
    std::string text;     // as the file has it, Windows-1252
    const char* allowed;  // "standard or fast", "0..3"
    const char* used;     // what is used instead
};

// The keys of the file; a missing key keeps its default, and so does a bad value, which is
// named on the debug channel and, where ignored is given, added to it.
BusSettings read_bus_settings(const char* file, std::vector<IgnoredSetting>* ignored = nullptr);
// "standard" or "fast"; false for anything else.
bool parse_timing(const char* text, TimingMode& timing);
const char* timing_name(TimingMode timing);
// A silent probe is repeated once in fast timing; the standard timing never repeats.
int default_retries(TimingMode timing);
// A whole decimal number within first..last, nothing before or after it.
bool parse_int_in(const char* text, int first, int last, int& value);
// Into a block, with the repeats resolved.
void apply_bus_settings(CommandBlock& block, const BusSettings& settings);
