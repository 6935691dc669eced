/*
 * Turns the exchanges a thread reports into counters for the bus and for the device being read. A
 * HealthWatch hooks itself in on construction, and each exchange then reaches count(), which books
 * late bytes first and the outcome after. device() is called before a device's exchanges to say
 * whose they are. Answer times keep their extremes exactly, while the median comes from a bounded
 * set of samples. Counters can be summed afterwards, for a device's total or with others.
 */
#include "mbus/commissioning/line_health.h"

#include <algorithm>

#include "mbus/link/frame.h"

namespace {

// An awaited exchange adds one attempt and one outcome, so the outcomes sum to the attempts. An
// answer without a timed first byte (negative first_byte_ms) counts as an answer but leaves the
// times alone.
void count_result(LineCounters& c, const Exchange& e) {
    if (e.result == ExchangeResult::not_awaited) return;
    ++c.attempts;
    if (e.long_answer) ++c.long_attempts;
    switch (e.result) {
        case ExchangeResult::answered:
            ++c.answers;
            if (e.first_byte_ms >= 0) add_answer_time(c.times, e.first_byte_ms, e.first_byte_bits);
            break;
        case ExchangeResult::silent: ++c.silent; break;
        case ExchangeResult::failed_check: ++c.failed_check; break;
        case ExchangeResult::collision: ++c.collision; break;
        case ExchangeResult::garbled: ++c.garbled; break;
        case ExchangeResult::line_lost: ++c.line_lost; break;
        case ExchangeResult::not_awaited: break;
    }
    // Silence is not spoiling: only an answer that arrived damaged counts against long telegrams.
    const bool spoiled = e.result == ExchangeResult::failed_check || e.result == ExchangeResult::collision ||
                         e.result == ExchangeResult::garbled;
    if (e.long_answer && spoiled) ++c.long_spoiled;
    if (e.echo_bytes > 0) ++c.echo;
}

// Works on a copy, as nth_element reorders what it is given. An even count takes the upper middle:
// 40, 10, 30, 20 gives index 2, so 30. The bits come from that same sample.
void take_median(AnswerTimes& t) {
    std::vector<AnswerTimes::Sample> sorted = t.samples;
    if (sorted.empty()) return;
    auto middle = sorted.begin() + static_cast<std::ptrdiff_t>(sorted.size() / 2);
    std::nth_element(sorted.begin(), middle, sorted.end(),
                     [](const AnswerTimes::Sample& a, const AnswerTimes::Sample& b) { return a.ms < b.ms; });
    t.median_ms = middle->ms;
    t.median_bits = middle->bits;
}

// Once kAnswerSamples are held, later answers still move the count and the extremes but no longer
// the median.
void keep_sample(AnswerTimes& t, AnswerTimes::Sample sample) {
    if (static_cast<int>(t.samples.size()) < kAnswerSamples) t.samples.push_back(sample);
}

}  // namespace

void add_answer_time(AnswerTimes& t, int32_t ms, int32_t bits) {
    if (t.count == 0 || ms < t.min_ms) {
        t.min_ms = ms;
        t.min_bits = bits;
    }
    if (t.count == 0 || ms > t.max_ms) {
        t.max_ms = ms;
        t.max_bits = bits;
    }
    ++t.count;
    keep_sample(t, {ms, bits});
    take_median(t);
}

void add_counters(LineCounters& a, const LineCounters& b) {
    for (auto field : {&LineCounters::attempts, &LineCounters::answers, &LineCounters::silent,
                       &LineCounters::failed_check, &LineCounters::collision, &LineCounters::garbled,
                       &LineCounters::line_lost, &LineCounters::late, &LineCounters::echo, &LineCounters::idle_noise,
                       &LineCounters::long_attempts, &LineCounters::long_spoiled}) {
        a.*field += b.*field;
    }
    AnswerTimes& t = a.times;
    const AnswerTimes& u = b.times;
    // Without this return, the -1 of times never measured would become the minimum.
    if (u.count == 0) return;
    if (t.count == 0 || u.min_ms < t.min_ms) {
        t.min_ms = u.min_ms;
        t.min_bits = u.min_bits;
    }
    if (t.count == 0 || u.max_ms > t.max_ms) {
        t.max_ms = u.max_ms;
        t.max_bits = u.max_bits;
    }
    t.count += u.count;
    for (const AnswerTimes::Sample& sample : u.samples) keep_sample(t, sample);
    // Counters read back from the store keep no samples: their median stands for them.
    if (u.samples.empty()) keep_sample(t, {u.median_ms, u.median_bits});
    // With 10, 20 and 30 kept in a and a stored median of 50 in b, the samples are 10, 20, 30, 50
    // and the median is 30, however many answers b counted.
    take_median(t);
}

LineCounters device_total(const DeviceHealth& device) {
    LineCounters total = device.by_primary;
    add_counters(total, device.by_secondary);
    return total;
}

// Adds the device when it is not listed yet. The reference holds only until the next device is
// added, since the vector may move its elements.
DeviceHealth& health_device(LineHealth& health, const std::string& secondary) {
    for (DeviceHealth& d : health.devices) {
        if (d.secondary == secondary) return d;
    }
    health.devices.push_back(DeviceHealth{});
    health.devices.back().secondary = secondary;
    return health.devices.back();
}

// The hook carries this object's address, and the health counted into must outlive it. The watch
// found in place is put back on destruction, so nested watches must end in reverse order.
HealthWatch::HealthWatch(LineHealth& health) : health_(health) {
    watch_.exchange = [](void* context, const Exchange& e) { static_cast<HealthWatch*>(context)->count(e); };
    watch_.context = this;
    before_ = watch_exchanges(&watch_);
}

HealthWatch::~HealthWatch() { watch_exchanges(before_); }

void HealthWatch::device(const std::string& secondary, int baud) {
    if (secondary.empty()) {
        current_ = -1;
        return;
    }
    DeviceHealth& d = health_device(health_, secondary);
    d.baud = baud;
    // Kept as an index, which stays valid when the vector grows.
    current_ = static_cast<int>(&d - health_.devices.data());
}

void HealthWatch::count(const Exchange& e) {
    // The caller may have started the counts afresh (a new pass) since the last exchange.
    const int known = static_cast<int>(health_.devices.size());
    if (last_device_ >= known) last_device_ = -1;
    if (current_ >= known) current_ = -1;
    // Bytes before the request (the link has taken out the echo of its own telegrams): after
    // an exchange without a whole answer, silence included, that answer come late; else noise
    // on an idle line.
    if (e.late_bytes > 0) {
        if (e.late_after_unsettled) {
            ++health_.bus.late;
            if (last_device_ >= 0) {
                DeviceHealth& d = health_.devices[static_cast<std::size_t>(last_device_)];
                ++(last_by_primary_ ? d.by_primary : d.by_secondary).late;
            }
        } else {
            ++health_.bus.idle_noise;
        }
    }
    count_result(health_.bus, e);
    // A negative address, or one from kAddressSelected up, counts as by secondary and leaves the
    // device's primary as it was.
    const bool by_primary = e.address >= 0 && e.address < kAddressSelected;
    if (current_ >= 0) {
        DeviceHealth& d = health_.devices[static_cast<std::size_t>(current_)];
        if (by_primary) d.primary = e.address;
        count_result(by_primary ? d.by_primary : d.by_secondary, e);
    }
    // A request that awaited no answer has none to come late.
    if (e.result == ExchangeResult::not_awaited) return;
    last_device_ = current_;
    last_by_primary_ = by_primary;
}
