// The clock of a simulated meter and its type F form (EN 13757-3 annex A).
#include <chrono>
#include <cstdio>

#include "platform/clock.h"
#include "sim/sim_internal.h"

namespace {

struct CivilTime {
    int year, month, day, hour, minute;
};

bool valid(const CivilTime& t) {
    using namespace std::chrono;
    const year_month_day date{year{t.year}, month{static_cast<unsigned>(t.month)}, day{static_cast<unsigned>(t.day)}};
    return t.year >= 2000 && t.year <= 2099 && date.ok() && t.hour >= 0 && t.hour <= 23 && t.minute >= 0 &&
           t.minute <= 59;
}

int64_t seconds_of(const CivilTime& t) {
    using namespace std::chrono;
    const sys_days date{year{t.year} / month{static_cast<unsigned>(t.month)} / day{static_cast<unsigned>(t.day)}};
    return (static_cast<int64_t>(date.time_since_epoch().count()) * 1440 + t.hour * 60 + t.minute) * 60;
}

CivilTime civil_of(int64_t seconds) {
    using namespace std::chrono;
    int64_t minutes = seconds / 60;
    int64_t days_count = minutes / 1440;
    int64_t in_day = minutes % 1440;
    const year_month_day date{sys_days{days{days_count}}};
    return {static_cast<int>(date.year()), static_cast<int>(static_cast<unsigned>(date.month())),
            static_cast<int>(static_cast<unsigned>(date.day())), static_cast<int>(in_day / 60),
            static_cast<int>(in_day % 60)};
}

int64_t clock_now(const SimDevice& device) {
    int64_t elapsed_ms = monotonic_ms() - device.clock_origin_ms;
    return device.clock_seconds + (elapsed_ms >= 0 ? elapsed_ms / 1000 : 0);
}

}  // namespace

bool sim_parse_clock(const std::string& text, int64_t& seconds) {
    CivilTime t{};
    char rest = 0;
    if (std::sscanf(text.c_str(), "%4d-%2d-%2d %2d:%2d%c", &t.year, &t.month, &t.day, &t.hour, &t.minute, &rest) != 5 ||
        !valid(t)) {
        return false;
    }
    seconds = seconds_of(t);
    return true;
}

std::string sim_clock_text(const SimDevice& device) {
    const CivilTime t = civil_of(clock_now(device));
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d", t.year, t.month, t.day, t.hour, t.minute);
    return text;
}

void sim_set_clock(SimDevice& device, int64_t seconds, bool summer_time) {
    device.has_clock = true;
    device.clock_seconds = seconds;
    device.clock_origin_ms = monotonic_ms();
    device.clock_summer_time = summer_time;
}

void sim_clock_type_f(const SimDevice& device, uint8_t out[4]) {
    const CivilTime t = civil_of(clock_now(device));
    const int two_digits = t.year % 100;
    const int hundreds = (t.year - 1900) / 100;
    out[0] = static_cast<uint8_t>(t.minute);
    out[1] = static_cast<uint8_t>(t.hour | (hundreds << 5) | (device.clock_summer_time ? 0x80 : 0));
    out[2] = static_cast<uint8_t>(t.day | ((two_digits & 7) << 5));
    out[3] = static_cast<uint8_t>(t.month | ((two_digits >> 3) << 4));
}

bool sim_read_type_f(const uint8_t in[4], int64_t& seconds, bool& summer_time) {
    if (in[0] & 0x80) return false;  // flagged invalid
    const int two_digits = ((in[3] & 0xF0) >> 1) | (in[2] >> 5);
    const int hundreds = (in[1] >> 5) & 3;
    CivilTime t{hundreds ? 1900 + 100 * hundreds + two_digits : 2000 + two_digits, in[3] & 0x0F, in[2] & 0x1F,
                in[1] & 0x1F, in[0] & 0x3F};
    if (!valid(t)) return false;
    seconds = seconds_of(t);
    summer_time = (in[1] & 0x80) != 0;
    return true;
}
