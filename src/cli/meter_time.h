#pragma once
// The date and time set-time sends, in the meter's local time: the zone it keeps and the time
// given or now.
#include <chrono>
#include <ostream>
#include <string>

#include "mbus/link/telegrams.h"

// "local": the machine's zone, with its summer time; "UTC", or a fixed offset "+01:00" for a
// meter that keeps no summer time.
struct MeterZone {
    bool machine_local = true;
    int offset_minutes = 0;  // when not machine_local
};
// False, with what it takes on err, for another text.
bool parse_meter_zone(const std::string& text, MeterZone& zone, std::ostream& err);

// The meter's local time at the instant, to the minute (the seconds are dropped); false for a
// year outside 2000..2099, which type F cannot carry.
bool meter_time_at(std::chrono::system_clock::time_point instant, const MeterZone& zone, MeterDateTime& time);

// "2027-01-02T10:00" (seconds allowed and dropped; a blank for T): the meter's own local time.
// With "Z" or an offset such as "+01:00" at the end, the instant, shown in the meter's zone.
// False, with the form on err, for another text.
bool parse_meter_time(const std::string& text, const MeterZone& zone, MeterDateTime& time, std::ostream& err);
