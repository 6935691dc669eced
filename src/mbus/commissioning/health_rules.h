#pragma once
// Verdicts over the line's counters, from one table of rules kept as data: each rule is a few
// conditions on measures of a device or of the bus, and the cause it names in plain words.
#include <string>
#include <vector>

#include "mbus/commissioning/line_health.h"

enum class Verdict {
    ok,
    shared_primary,     // two devices answer at one primary address
    lossy_line,         // answers lost on every device
    device_failing,     // one device loses or spoils its answers, the others do not
    slow_meter,         // answers near or past the answer window
    echoing_converter,  // the level converter sends the requests back
    idle_noise,         // bytes on the line while nothing is asked
    rate_mismatch,      // bytes that never frame, or a device answering at another rate
    weak_master,        // long telegrams fail where short answers pass
    line_lost,
};
// "ok", "shared primary address", ... as tarvo-cli prints and the JSON names them.
const char* verdict_name(Verdict verdict);

struct Finding {
    Verdict verdict = Verdict::ok;
    std::string cause;  // plain words, with the figures filled in
};

struct HealthReport {
    std::vector<Finding> bus;  // the bus's findings; one "ok" when none
    struct Device {
        const DeviceHealth* device = nullptr;
        Finding finding;  // the first rule that holds for it, else ok
        int answer_wait_ms = 0;  // > 0: the wait to learn for it (slow meter)
    };
    std::vector<Device> devices;
};

// Every rule over the counters; health must outlive the report.
HealthReport judge_health(const LineHealth& health);

// One device's health as the reading service publishes it beside its readings (a diagnostic
// entity per meter): plain values, no reference into the counters.
struct DeviceHealthSummary {
    std::string secondary;
    const char* verdict = "ok";  // verdict_name
    std::string cause;
    int64_t attempts = 0;
    int64_t answers = 0;
    double lost = 0;  // of the attempts, 0..1
    int32_t answer_median_ms = -1, answer_max_ms = -1;  // -1: none timed
    int answer_wait_ms = 0;  // learned; 0: none
};
std::vector<DeviceHealthSummary> device_health_summaries(const HealthReport& report);

// A device's answer wait to learn from the first bytes of its answers: their latest with a
// margin, 0 when they come within the window of its rate.
int learned_answer_wait_ms(const AnswerTimes& times, int baud);
// The other way round: the latest first byte (ms after the request) a wait was learned for.
int latest_answer_of_wait_ms(int answer_wait_ms);
