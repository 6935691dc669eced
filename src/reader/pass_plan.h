#pragma once
// How long a pass over a bus takes, from what goes over the line: every exchange's bytes at
// the device's rate, the answer windows and pauses of the link's timing (a slow meter's own
// wait included), the repeats of a silent request. Telegram sizes come from the device's last readout; before its first, an
// assumed size.
#include <cstdint>
#include <string>
#include <vector>

#include "mbus/commands/bus_settings.h"

// What one readout of a recipe sends before its REQ_UD2 and what came back last time.
struct PlannedReadout {
    int before_bytes = 0;            // the SND_UD's data after the CI; -1: nothing sent
    std::vector<int> telegram_bytes;  // of the last readout, each whole frame; empty: not known yet
    bool silent = false;              // the device did not answer last time
};
struct PlannedDevice {
    int baud = 2400;
    bool by_primary = false;
    int answer_wait_ms = 0;  // the inventory's; 0: the timing's window
    std::vector<PlannedReadout> readouts;  // at least one
};

// A telegram of a device not read yet: a meter's usual RSP_UD with a dozen records.
inline constexpr int kAssumedTelegramBytes = 90;

int64_t predict_device_ms(const PlannedDevice& device, const BusSettings& settings);
int64_t predict_pass_ms(const std::vector<PlannedDevice>& devices, const BusSettings& settings);

// "about 19 min", "about 42 s": a pass time rounded for people.
std::string about_text(int64_t ms);
