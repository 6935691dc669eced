#pragma once
// The clock a meter shows in its readout, and whether it took a date and time that was sent.
#include <cstdint>

#include "mbus/commands/command_block.h"

// The first date and time record of the readout that is the meter's clock: VIF 0x6D, type F,
// the current value (instantaneous, storage 0, tariff 0, subunit 0). False when none is shown.
bool shown_date_time(const ReadoutResult& readout, MeterDateTime& shown);

// Minutes from a to b (negative when b is earlier); the summer-time flag plays no part.
int64_t minutes_between(const MeterDateTime& a, const MeterDateTime& b);

// Type F drops the seconds: the meter, set to the minute sent, shows that minute or a later
// one when it is read again. It took the time when it shows no earlier minute than the one
// sent and no later one than that plus the exchange's own time (elapsed_ms, from sending the
// time to the end of the readout) rounded up to the minute, plus one minute for the seconds
// that the minute sent had already run.
bool took_date_time(const MeterDateTime& sent, const MeterDateTime& shown, int64_t elapsed_ms);

// "2027-01-02 10:00", with " summer time" when the flag is set.
void date_time_text(const MeterDateTime& time, Text32& text);
