#pragma once
// The line's health: every exchange's outcome and answer time counted per device and for the
// whole bus, while a pass or a diagnosis runs on this thread. The counts are data; the
// verdicts over them are a table of rules (health_rules.h).
#include <cstdint>
#include <string>
#include <vector>

#include "mbus/link/exchange_watch.h"

// First bytes of the answers, after the request's last bit (fast timing only).
struct AnswerTimes {
    int64_t count = 0;
    int32_t min_ms = -1, median_ms = -1, max_ms = -1;  // -1: none measured
    int32_t min_bits = -1, median_bits = -1, max_bits = -1;
    struct Sample {
        int32_t ms, bits;
    };
    std::vector<Sample> samples;  // kept for the median, the first kAnswerSamples
};
inline constexpr int kAnswerSamples = 256;

struct LineCounters {
    int64_t attempts = 0;  // requests that awaited an answer
    int64_t answers = 0;   // of them, answered whole and sound
    int64_t silent = 0;
    int64_t failed_check = 0;
    int64_t collision = 0;
    int64_t garbled = 0;     // bytes that never made a frame
    int64_t line_lost = 0;
    int64_t late = 0;        // answers, or bits of them, that came after their window
    int64_t echo = 0;        // requests that came back as an echo
    int64_t idle_noise = 0;  // bytes on the line while nothing was asked
    int64_t long_attempts = 0;  // of the attempts, those that asked for a data telegram
    int64_t long_spoiled = 0;   // of those, failed, collided or garbled
    AnswerTimes times;
};

// A device's exchanges, apart by how it was addressed: a fault of a shared primary address
// shows only by primary.
struct DeviceHealth {
    std::string secondary;
    int baud = 0;
    int primary = -1;  // the address it was read at, -1 when only by secondary selection
    LineCounters by_primary, by_secondary;
    int other_rate = 0;  // a diagnosis found it answering at this rate instead
};

struct LineHealth {
    LineCounters bus;  // every exchange, a device's or not
    std::vector<DeviceHealth> devices;
};

void add_answer_time(AnswerTimes& times, int32_t ms, int32_t bits);
// Sums b into a; the median of the sum is that of the samples kept.
void add_counters(LineCounters& a, const LineCounters& b);
LineCounters device_total(const DeviceHealth& device);
DeviceHealth& health_device(LineHealth& health, const std::string& secondary);

// Counts the exchanges of the calling thread into health while it lives.
class HealthWatch {
public:
    explicit HealthWatch(LineHealth& health);
    ~HealthWatch();
    HealthWatch(const HealthWatch&) = delete;
    HealthWatch& operator=(const HealthWatch&) = delete;
    // The exchanges from now on are this device's ("": none, the bus's alone).
    void device(const std::string& secondary, int baud);
    void count(const Exchange& exchange);

private:
    LineHealth& health_;
    ExchangeWatch watch_;
    const ExchangeWatch* before_;
    int current_ = -1;
    // Where the exchange before went: late bytes belong to its answer.
    int last_device_ = -1;
    bool last_by_primary_ = false;
};
