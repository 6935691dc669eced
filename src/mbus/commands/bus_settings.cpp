#include "mbus/commands/bus_settings.h"

#include <cerrno>
#include <cstdlib>
#include <string>
#include <strings.h>

#include "platform/debug.h"
#include "platform/profile.h"
#include "serial/port_names.h"

namespace {

// A value line cannot hold a line feed, so this never comes back from a present key.
constexpr const char* kMissing = "\n";

void say_ignored(const char* file, const char* section, const IgnoredSetting& setting,
                 std::vector<IgnoredSetting>* ignored) {
    debug_format("%s: [%s] %s=%s is not %s: %s is used\n", file, section, setting.key, setting.text.c_str(),
                 setting.allowed, setting.used);
    if (ignored) ignored->push_back(setting);
}

// The key's number within first..last, or the fallback.
int read_int_in(const char* file, const char* section, const char* key, int first, int last, int fallback,
                const char* allowed, const char* used, std::vector<IgnoredSetting>* ignored) {
    std::string text = profile_read_string(file, section, key, kMissing);
    if (text == kMissing) return fallback;
    int value = fallback;
    if (parse_int_in(text.c_str(), first, last, value)) return value;
    say_ignored(file, section, {key, text, allowed, used}, ignored);
    return fallback;
}

}  // namespace

bool parse_timing(const char* text, TimingMode& timing) {
    static constexpr struct {
        const char* name;
        TimingMode mode;
    } kNames[] = {{"standard", TimingMode::standard}, {"fast", TimingMode::fast}};
    for (const auto& entry : kNames) {
        if (text && strcasecmp(text, entry.name) == 0) {
            timing = entry.mode;
            return true;
        }
    }
    return false;
}

const char* timing_name(TimingMode timing) { return timing == TimingMode::fast ? "fast" : "standard"; }

int default_retries(TimingMode timing) { return timing == TimingMode::fast ? 1 : 0; }

bool parse_int_in(const char* text, int first, int last, int& value) {
    if (!text || *text < '0' || *text > '9') return false;
    errno = 0;
    char* end = nullptr;
    long parsed = std::strtol(text, &end, 10);
    if (errno != 0 || *end != '\0' || parsed < first || parsed > last) return false;
    value = static_cast<int>(parsed);
    return true;
}

BusSettings read_bus_settings(const char* file, std::vector<IgnoredSetting>* ignored) {
    const char* com_section = kSettingsSection;
    BusSettings s;
    std::string timing = profile_read_string(file, com_section, kTimingKey, kMissing);
    if (timing != kMissing && !parse_timing(timing.c_str(), s.timing)) {
        say_ignored(file, com_section, {kTimingKey, timing, "standard or fast", "standard"}, ignored);
    }
    s.extra_wait_ms =
        read_int_in(file, com_section, kExtraWaitKey, 0, kExtraWaitMaxMs, 0, "0..5000", "0", ignored);
    s.retries = read_int_in(file, com_section, kRetriesKey, 0, kRetriesMax, kRetriesUnset, "0..3",
                            "the timing's default", ignored);
    s.hex_digits = read_int_in(file, kSearchSection, kHexDigitsKey, 0, 1, 0, "0 or 1", "0", ignored) != 0;
    s.retries_always = read_int_in(file, com_section, kRetriesAlwaysKey, 0, 1, 0, "0 or 1", "0", ignored) != 0;
    return s;
}

void apply_bus_settings(CommandBlock& block, const BusSettings& settings) {
    block.timing = settings.timing;
    block.extra_wait_ms = settings.extra_wait_ms;
    block.retries = settings.retries == kRetriesUnset ? default_retries(settings.timing) : settings.retries;
    block.hex_digits = settings.hex_digits ? 1 : 0;
    block.retries_always = settings.retries_always ? 1 : 0;
    block.siblings = settings.siblings ? 1 : 0;
}
