#include "cli/meter_time.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace {

using std::chrono::minutes;
using std::chrono::system_clock;

constexpr const char* kTimeForm = "YYYY-MM-DDThh:mm, such as 2027-01-02T10:00, optionally with Z or an offset "
                                  "such as +01:00";

// "+01:00", "-0530", "Z": minutes east of UTC.
bool parse_offset(const std::string& text, int& offset) {
    if (text == "Z" || text == "z") {
        offset = 0;
        return true;
    }
    int hours = 0, mins = 0;
    char sign = 0, rest = 0;
    const bool colon = std::sscanf(text.c_str(), "%c%2d:%2d%c", &sign, &hours, &mins, &rest) == 3 && text.size() == 6;
    const bool plain = std::sscanf(text.c_str(), "%c%2d%2d%c", &sign, &hours, &mins, &rest) == 3 && text.size() == 5;
    if ((!colon && !plain) || (sign != '+' && sign != '-') || hours > 14 || mins > 59) return false;
    offset = (sign == '-' ? -1 : 1) * (hours * 60 + mins);
    return true;
}

bool in_type_f_range(const MeterDateTime& t) { return t.year >= 2000 && t.year <= 2099; }

MeterDateTime from_tm(const std::tm& tm, bool summer_time) {
    return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, summer_time};
}

// The wall time's fields for mktime, tm_isdst left to the caller.
std::tm tm_of(const MeterDateTime& t) {
    std::tm tm{};
    tm.tm_year = t.year - 1900;
    tm.tm_mon = t.month - 1;
    tm.tm_mday = t.day;
    tm.tm_hour = t.hour;
    tm.tm_min = t.minute;
    return tm;
}

// A wall time of the machine's zone: whether summer time holds then, as the zone says. False
// for a time the zone skips when its clocks go forward, which mktime moves to another one.
bool machine_wall_time(const MeterDateTime& t, bool& summer_time) {
    std::tm tm = tm_of(t);
    tm.tm_isdst = -1;
    const bool known = std::mktime(&tm) != static_cast<std::time_t>(-1);
    summer_time = known && tm.tm_isdst > 0;
    return !known || (tm.tm_hour == t.hour && tm.tm_min == t.minute && tm.tm_mday == t.day);
}

// A wall time the machine's clocks show twice, in summer time and again after they go back.
bool ambiguous_wall_time(const MeterDateTime& t) {
    const std::tm asked = tm_of(t);
    std::time_t instants[2];
    for (int summer = 0; summer < 2; ++summer) {
        std::tm tm = asked;
        tm.tm_isdst = summer;
        instants[summer] = std::mktime(&tm);
        if (instants[summer] == static_cast<std::time_t>(-1) || tm.tm_isdst != summer || tm.tm_hour != t.hour ||
            tm.tm_min != t.minute) {
            return false;
        }
    }
    return instants[0] != instants[1];
}

#ifndef _WIN32
// The machine's zone as TZ names it, when it names one the C library would replace by UTC
// without a word: a zone name without its file. A POSIX rule ("CET-1CEST,...") carries digits.
bool unknown_machine_zone(std::string& name) {
    const char* tz = std::getenv("TZ");
    if (!tz || !*tz) return false;
    name = tz;
    std::string file = name[0] == ':' ? name.substr(1) : name;
    if (file.find_first_of("0123456789") != std::string::npos && name[0] != ':') return false;
    if (file.empty() || file[0] != '/') {
        const char* dir = std::getenv("TZDIR");
        file = std::string(dir && *dir ? dir : "/usr/share/zoneinfo") + "/" + file;
    }
    std::FILE* f = std::fopen(file.c_str(), "rb");
    if (f) std::fclose(f);
    return f == nullptr;
}
#endif

bool valid_wall_time(const MeterDateTime& t) {
    using namespace std::chrono;
    const year_month_day date{year{t.year}, month{static_cast<unsigned>(t.month)}, day{static_cast<unsigned>(t.day)}};
    return date.ok() && t.hour >= 0 && t.hour <= 23 && t.minute >= 0 && t.minute <= 59;
}

}  // namespace

bool parse_meter_zone(const std::string& text, MeterZone& zone, std::ostream& err) {
    zone = {};
    if (text == "local") {
#ifndef _WIN32
        std::string name;
        if (unknown_machine_zone(name)) {
            err << "tarvo-cli: the machine's zone TZ=\"" << name << "\" is not known (no such zone file): set TZ to a "
                   "zone such as Europe/Paris, or give the meter's --zone\n";
            return false;
        }
#endif
        return true;
    }
    zone.machine_local = false;
    if (text == "UTC" || text == "utc") return true;
    if (parse_offset(text, zone.offset_minutes) && text != "Z" && text != "z") return true;
    err << "tarvo-cli: --zone takes local (the machine's zone, the default), UTC, or the meter's fixed offset from "
           "UTC such as +01:00, not \""
        << text << "\"\n";
    return false;
}

bool meter_time_at(system_clock::time_point instant, const MeterZone& zone, MeterDateTime& time) {
    if (zone.machine_local) {
        const std::time_t t = system_clock::to_time_t(instant);
        const std::tm* local = std::localtime(&t);
        if (!local) return false;
        time = from_tm(*local, local->tm_isdst > 0);
    } else {
        using namespace std::chrono;
        const auto shifted = floor<minutes>(instant) + minutes{zone.offset_minutes};
        const auto day_point = floor<days>(shifted);
        const year_month_day date{day_point};
        const hh_mm_ss clock{shifted - day_point};
        time = {static_cast<int>(date.year()), static_cast<int>(static_cast<unsigned>(date.month())),
                static_cast<int>(static_cast<unsigned>(date.day())), static_cast<int>(clock.hours().count()),
                static_cast<int>(clock.minutes().count()), false};
    }
    return in_type_f_range(time);
}

bool parse_meter_time(const std::string& text, const MeterZone& zone, MeterDateTime& time, std::ostream& err) {
    MeterDateTime t{};
    int seconds = 0;
    int used = 0;
    char separator = 0;
    const int fields = std::sscanf(text.c_str(), "%4d-%2d-%2d%c%2d:%2d%n", &t.year, &t.month, &t.day, &separator,
                                   &t.hour, &t.minute, &used);
    std::string rest = fields == 6 ? text.substr(static_cast<std::size_t>(used)) : "";
    if (fields == 6 && rest.size() >= 3 && rest[0] == ':') {
        int second_digits = 0;
        if (std::sscanf(rest.c_str(), ":%2d%n", &seconds, &second_digits) == 1 && second_digits == 3 && seconds < 60) {
            rest = rest.substr(3);
        }
    }
    int offset = 0;
    const bool has_offset = !rest.empty() && parse_offset(rest, offset);
    if (fields != 6 || (separator != 'T' && separator != ' ') || (!rest.empty() && !has_offset) ||
        !valid_wall_time(t)) {
        err << "tarvo-cli: --time takes a date and time " << kTimeForm << ", not \"" << text << "\"\n";
        return false;
    }
    bool ok = true;
    if (has_offset) {
        using namespace std::chrono;
        const sys_days date{year{t.year} / month{static_cast<unsigned>(t.month)} / day{static_cast<unsigned>(t.day)}};
        const auto instant = date + hours{t.hour} + minutes{t.minute - offset};
        ok = meter_time_at(instant, zone, time);
    } else {
        if (zone.machine_local && !machine_wall_time(t, t.summer_time)) {
            err << "tarvo-cli: " << text << " does not exist in the machine's zone, whose clocks go forward over it: "
                   "give a time after the change, or the meter's --zone\n";
            return false;
        }
        if (zone.machine_local && ambiguous_wall_time(t)) {
            err << "tarvo-cli: " << text << " happens twice in the machine's zone, whose clocks go back over it: "
                   "give it with its offset (such as +01:00), or the meter's --zone\n";
            return false;
        }
        time = t;
        ok = in_type_f_range(time);
    }
    if (!ok) err << "tarvo-cli: a meter's date and time (type F) holds the years 2000 to 2099 only\n";
    return ok;
}
