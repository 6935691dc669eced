/*
 * Turns the counters of a line into verdicts with a readable cause. judge_health first counts the
 * lossy devices, then reduces the bus's counters and each device's to a set of measures and
 * compares them with the ranges in kRules; the figures of a rule that holds are put into its text.
 * Devices judged slow also get an answer wait of their own, worked out from their latest answer.
 * The report points into the health it was made from, which must outlive it and keep its device
 * list unchanged; device_health_summaries copies the figures out but still follows those pointers.
 */
#include "mbus/commissioning/health_rules.h"

#include <algorithm>
#include <cstdio>

#include "mbus/link/transact.h"

namespace {

// What a rule can look at: rates of a counter to the attempts it belongs to, and counts.
enum class Measure {
    attempts,
    lost,              // silent, failed, collided or garbled, of the attempts (*)
    spoiled,           // failed check or collision (*)
    garbled,
    late,              // count
    slowness,          // latest answer over the answer window
    primary_spoiled,
    secondary_attempts,
    secondary_lost,
    others_lossy,      // of the other devices, those that lost a tenth or more
    other_rate,        // a rate the device answered at instead; 0 none
    echo,              // of the bus's attempts
    idle_noise,        // count
    lossy_share,       // of the devices, those that lost a tenth or more
    lossy_devices,     // count
    long_spoiled,      // of the requests for a data telegram
    short_spoiled,     // of the others
    line_lost,         // count
};
// Sizes the array in Measures from the last enumerator: a new measure goes before line_lost, or
// its index falls outside the array.
inline constexpr int kMeasures = static_cast<int>(Measure::line_lost) + 1;

// (*) Of a device, on a line with idle noise: without the failed and collided answers, which
// the noise spoils wherever it meets one; the bus's finding names the noise instead.
constexpr int kNoisyLine = 2;  // idle noise heard this often

enum class Scope { device, bus };

// Stands for no upper limit; no count or share comes near it.
constexpr double kAny = 1e300;
// An unused condition holds always.
struct Condition {
    // These defaults fill the places a rule leaves empty: attempts from 0 up, which no counter
    // fails.
    Measure measure = Measure::attempts;
    double at_least = 0;
    double at_most = kAny;
};

struct Rule {
    Scope scope;
    Verdict verdict;
    bool explains_loss;  // of the bus's rules that explain lost answers, only the first that holds counts
    // All three must hold. A rule that needs more conditions needs a longer array, which holds()
    // then walks without a change.
    Condition when[3];
    // Figures in braces ({lost}, {spoiled}, {late}, ...) are filled in by cause_text.
    const char* cause;
};

// In order: for a device the first that holds is its verdict; for the bus every one that holds,
// of those that explain lost answers the first alone.
constexpr Rule kRules[] = {
    {Scope::bus, Verdict::line_lost, false, {{Measure::line_lost, 1, kAny}},
     "the line was lost ({line_lost} requests could not be sent): check the cable, the adapter or the gateway"},
    {Scope::bus, Verdict::echoing_converter, false, {{Measure::echo, 0.5, kAny}},
     "the level converter sends every request back ({echo} of the requests): the tool drops the echo; set the "
     "converter's echo off if it has the setting"},
    {Scope::bus, Verdict::idle_noise, false, {{Measure::idle_noise, kNoisyLine, kAny}},
     "bytes come while nothing is asked ({noise} times): noise on the bus, a bad connection or a device that "
     "talks on its own"},
    {Scope::bus, Verdict::weak_master, true,
     {{Measure::long_spoiled, 0.2, kAny}, {Measure::short_spoiled, 0, 0.05}, {Measure::lossy_share, 0.6, kAny}},
     "long telegrams fail on most devices ({long_spoiled} of them) where short answers pass: the level converter "
     "cannot carry the bus's load; use a stronger one or split the bus"},
    {Scope::bus, Verdict::lossy_line, true, {{Measure::lossy_share, 0.6, kAny}, {Measure::lossy_devices, 2, kAny}},
     "answers are lost on {share} of the devices, not on one alone: the line loses them (cable, length, "
     "termination, interference); use --retries"},
    {Scope::device, Verdict::rate_mismatch, false, {{Measure::other_rate, 1, kAny}},
     "it answers at {rate} bit/s, not at the rate it is read at: give the inventory its rate"},
    {Scope::device, Verdict::rate_mismatch, false, {{Measure::garbled, 0.3, kAny}, {Measure::attempts, 2, kAny}},
     "its answers are bytes that never make a frame ({garbled} of them): a device at another rate"},
    {Scope::device, Verdict::shared_primary, false,
     {{Measure::primary_spoiled, 0.5, kAny}, {Measure::secondary_attempts, 1, kAny}, {Measure::secondary_lost, 0, 0.1}},
     "at primary address {primary} several devices answer at once ({primary_spoiled} of its answers spoiled), "
     "by its secondary address it answers clean: give one of them another primary address"},
    {Scope::device, Verdict::slow_meter, false, {{Measure::late, 1, kAny}},
     "it answers after the answer window ({late} answers came late): diagnose --inventory learns its own "
     "answer wait, which read-bus then uses for it alone"},
    {Scope::device, Verdict::slow_meter, false, {{Measure::slowness, 0.8, kAny}},
     "it answers near the end of the answer window (at {max} ms of {window} ms): read it with its own answer wait"},
    {Scope::device, Verdict::device_failing, false,
     {{Measure::spoiled, 0.1, kAny}, {Measure::attempts, 2, kAny}, {Measure::others_lossy, 0, 0.3}},
     "its answers fail their check ({spoiled} of them) where the other devices' answers pass: the device or its connection "
     "is faulty"},
    {Scope::device, Verdict::device_failing, false,
     {{Measure::lost, 0.1, kAny}, {Measure::attempts, 2, kAny}, {Measure::others_lossy, 0, 0.3}},
     "it loses {lost} of its answers where the other devices lose few or none: the device, its connection or its address"},
};

struct VerdictName {
    Verdict verdict;
    const char* name;
};
constexpr VerdictName kVerdictNames[] = {
    {Verdict::ok, "ok"},
    {Verdict::shared_primary, "shared primary address"},
    {Verdict::lossy_line, "lossy line"},
    {Verdict::device_failing, "device failing"},
    {Verdict::slow_meter, "slow meter"},
    {Verdict::echoing_converter, "echoing converter"},
    {Verdict::idle_noise, "noise on an idle line"},
    {Verdict::rate_mismatch, "rate mismatch"},
    {Verdict::weak_master, "weak master"},
    {Verdict::line_lost, "line lost"},
};

// Nothing asked gives 0, the same as nothing lost. That is why the shared address rule also
// demands a secondary attempt: without one, a secondary loss of 0 would prove nothing.
double ratio(int64_t part, int64_t whole) { return whole > 0 ? static_cast<double>(part) / whole : 0; }
// Late answers are not added here; they have a measure of their own.
int64_t lost_of(const LineCounters& c) { return c.silent + c.failed_check + c.collision + c.garbled; }
int64_t spoiled_of(const LineCounters& c) { return c.failed_check + c.collision; }

// Starts at zero, and the bus and the devices each fill only their own part. A rule that looks at
// a measure its scope does not fill sees 0.
struct Measures {
    double value[kMeasures] = {};
    double& operator[](Measure m) { return value[static_cast<int>(m)]; }
    double operator[](Measure m) const { return value[static_cast<int>(m)]; }
};

// Counts each kind of loss, even on a noisy line, unlike the device's own lost measure. One answer
// lost in ten is already lossy; a device never asked is not.
bool device_lossy(const DeviceHealth& d) {
    const LineCounters t = device_total(d);
    return t.attempts > 0 && ratio(lost_of(t), t.attempts) >= 0.1;
}

Measures bus_measures(const LineHealth& h, int lossy) {
    Measures m;
    const LineCounters& b = h.bus;
    m[Measure::attempts] = static_cast<double>(b.attempts);
    m[Measure::lost] = ratio(lost_of(b), b.attempts);
    m[Measure::echo] = ratio(b.echo, b.attempts);
    m[Measure::idle_noise] = static_cast<double>(b.idle_noise);
    m[Measure::lossy_devices] = lossy;
    // With 5 devices, 3 lossy ones reach the 0.6 that the rules for the whole line ask for.
    m[Measure::lossy_share] = ratio(lossy, static_cast<int64_t>(h.devices.size()));
    m[Measure::line_lost] = static_cast<double>(b.line_lost);
    m[Measure::long_spoiled] = ratio(b.long_spoiled, b.long_attempts);
    // What is left once the long telegrams are taken out. With 40 requests, 20 of them long, 7
    // answers spoiled or garbled and 6 of those long, the long share is 6 / 20 = 0.3 and the short
    // one 1 / 20 = 0.05: just inside the weak master's limits.
    m[Measure::short_spoiled] = ratio(spoiled_of(b) + b.garbled - b.long_spoiled, b.attempts - b.long_attempts);
    return m;
}

// lossy: the devices of the bus that lost a tenth or more, this one included.
Measures device_measures(const LineHealth& h, const DeviceHealth& d, int lossy) {
    Measures m;
    const LineCounters t = device_total(d);
    const int64_t own_spoiled = h.bus.idle_noise >= kNoisyLine ? 0 : spoiled_of(t);
    m[Measure::attempts] = static_cast<double>(t.attempts);
    // Takes the spoiled answers out and puts them back only on a quiet line. Of 10 attempts with 1
    // silent and 2 failed checks, 0.3 are lost on a quiet line and 0.1 on a noisy one.
    m[Measure::lost] = ratio(lost_of(t) - spoiled_of(t) + own_spoiled, t.attempts);
    m[Measure::spoiled] = ratio(own_spoiled, t.attempts);
    m[Measure::garbled] = ratio(t.garbled, t.attempts);
    m[Measure::late] = static_cast<double>(t.late);
    const int window = answer_window_ms(d.baud);
    // A negative maximum means that no answer was timed; it counts as not slow. An answer at 160
    // ms in a window of 200 ms would give 0.8, where the rule for slow answers begins.
    m[Measure::slowness] = t.times.max_ms >= 0 && window > 0 ? static_cast<double>(t.times.max_ms) / window : 0;
    // The measures for one way of addressing keep failed and collided answers even on a noisy
    // line, as the comparison between the two addresses rests on them.
    m[Measure::primary_spoiled] = ratio(spoiled_of(d.by_primary) + d.by_primary.garbled, d.by_primary.attempts);
    m[Measure::secondary_attempts] = static_cast<double>(d.by_secondary.attempts);
    m[Measure::secondary_lost] = ratio(lost_of(d.by_secondary), d.by_secondary.attempts);
    // The device itself is left out on both sides. With 4 devices, 2 of them lossy and this one
    // among them, it is 1 / 3, above the 0.3 up to which a device is blamed alone. A single device
    // has no others and gets 0, so it can still be found failing.
    m[Measure::others_lossy] = ratio(lossy - (device_lossy(d) ? 1 : 0), static_cast<int64_t>(h.devices.size()) - 1);
    m[Measure::other_rate] = d.other_rate;
    return m;
}

// Both limits belong to the range, so a share of exactly 0.1 meets "at least 0.1" and "at most
// 0.1" alike.
bool holds(const Rule& rule, const Measures& m) {
    for (const Condition& c : rule.when) {
        const double v = m[c.measure];
        if (v < c.at_least || v > c.at_most) return false;
    }
    return true;
}

// Rounded to whole percent: 0.126 becomes "13 %", and a small loss can show as "0 %".
std::string percent(double share) {
    char text[16];
    std::snprintf(text, sizeof text, "%.0f %%", share * 100);
    return text;
}

void fill(std::string& text, const char* name, const std::string& value) {
    // The braces are part of the key, so "spoiled" does not match inside {primary_spoiled}.
    const std::string key = std::string("{") + name + "}";
    // Goes on behind the inserted value, so a value is never searched itself and the loop ends.
    for (std::size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size())) {
        text.replace(at, key.size(), value);
    }
}

// d is null for a finding on the bus; the figures only a device has then become 0 or -1. Every
// name is tried on every text, and one that does not occur changes nothing. A new name in a cause
// needs its line here, or the braces stay in the text.
std::string cause_text(const Rule& rule, const Measures& m, const LineHealth& h, const DeviceHealth* d) {
    std::string text = rule.cause;
    const LineCounters t = d ? device_total(*d) : h.bus;
    fill(text, "lost", percent(m[Measure::lost]));
    fill(text, "spoiled", percent(m[Measure::spoiled]));
    fill(text, "primary_spoiled", percent(m[Measure::primary_spoiled]));
    fill(text, "long_spoiled", percent(m[Measure::long_spoiled]));
    fill(text, "garbled", percent(m[Measure::garbled]));
    fill(text, "late", std::to_string(t.late));
    fill(text, "max", std::to_string(t.times.max_ms));
    fill(text, "window", std::to_string(d ? answer_window_ms(d->baud) : 0));
    fill(text, "rate", std::to_string(d ? d->other_rate : 0));
    fill(text, "primary", std::to_string(d ? d->primary : -1));
    fill(text, "echo", percent(m[Measure::echo]));
    fill(text, "noise", std::to_string(h.bus.idle_noise));
    fill(text, "share", percent(m[Measure::lossy_share]));
    fill(text, "line_lost", std::to_string(h.bus.line_lost));
    return text;
}

// Answers come this much later than the latest seen, at least, before the wait runs out.
constexpr int kWaitMarginMs = 100;
// The larger margin counts; the two are equal at an answer time of 400 ms.
constexpr int kWaitMarginPercent = 25;

}  // namespace

// Searched by value, so the order of the rows is free; a verdict without a row gives "?".
const char* verdict_name(Verdict verdict) {
    for (const VerdictName& row : kVerdictNames) {
        if (row.verdict == verdict) return row.name;
    }
    return "?";
}

HealthReport judge_health(const LineHealth& health) {
    HealthReport report;
    int lossy = 0;
    // Counted before any rule is tried: the bus needs the share of lossy devices, and each device
    // is compared with the others.
    for (const DeviceHealth& d : health.devices) lossy += device_lossy(d) ? 1 : 0;
    const Measures bus = bus_measures(health, lossy);
    bool loss_explained = false;
    for (const Rule& rule : kRules) {
        // Weak master stands before lossy line in the table, so when both hold only the weak
        // master is reported. Rules that explain no loss are added beside it.
        if (rule.scope != Scope::bus || (rule.explains_loss && loss_explained) || !holds(rule, bus)) continue;
        report.bus.push_back({rule.verdict, cause_text(rule, bus, health, nullptr)});
        loss_explained = loss_explained || rule.explains_loss;
    }
    if (report.bus.empty()) report.bus.push_back({Verdict::ok, "every device answers as it should"});
    for (const DeviceHealth& d : health.devices) {
        HealthReport::Device entry;
        entry.device = &d;
        const Measures m = device_measures(health, d, lossy);
        // The order of the table decides between rules that hold together: a device with late
        // answers and failed checks is called slow, not failing.
        for (const Rule& rule : kRules) {
            if (rule.scope == Scope::device && holds(rule, m)) {
                entry.finding = {rule.verdict, cause_text(rule, m, health, &d)};
                break;
            }
        }
        // No rule carries the verdict ok, so it is still there only when none held.
        if (entry.finding.verdict == Verdict::ok) entry.finding.cause = "answers as it should";
        if (entry.finding.verdict == Verdict::slow_meter) {
            // Stays 0 when the latest answer and its margin fit the normal window.
            entry.answer_wait_ms = learned_answer_wait_ms(device_total(d).times, d.baud);
        }
        report.devices.push_back(entry);
    }
    return report;
}

std::vector<DeviceHealthSummary> device_health_summaries(const HealthReport& report) {
    std::vector<DeviceHealthSummary> summaries;
    for (const HealthReport::Device& e : report.devices) {
        const LineCounters t = device_total(*e.device);
        DeviceHealthSummary s;
        s.secondary = e.device->secondary;
        s.verdict = verdict_name(e.finding.verdict);
        s.cause = e.finding.cause;
        s.attempts = t.attempts;
        s.answers = t.answers;
        // Over all attempts and kinds of loss, so on a noisy line it can be higher than the share
        // named in the cause.
        s.lost = ratio(lost_of(t), t.attempts);
        s.answer_median_ms = t.times.median_ms;
        s.answer_max_ms = t.times.max_ms;
        s.answer_wait_ms = e.answer_wait_ms;
        summaries.push_back(s);
    }
    return summaries;
}

// A latest answer at 200 ms gives 200 + 100 = 300, one at 800 ms gives 800 + 200 = 1000. The wait
// is returned only when it is longer than the window at this rate, and at most kExtraWaitMaxMs
// beyond it; 0 means the window is enough or no answer was timed.
int learned_answer_wait_ms(const AnswerTimes& times, int baud) {
    if (times.max_ms < 0) return 0;
    const int wait = times.max_ms + std::max(kWaitMarginMs, times.max_ms * kWaitMarginPercent / 100);
    return wait > answer_window_ms(baud) ? std::min(wait, answer_window_ms(baud) + kExtraWaitMaxMs) : 0;
}

// The way back from a learned wait to the answer time it allows for. A wait that was cut to the
// maximum gives the time that maximum covers with its margin, not the time once measured.
int latest_answer_of_wait_ms(int answer_wait_ms) {
    // The margin is the fixed one up to the answer time where the percentage overtakes it.
    const int fixed_up_to = kWaitMarginMs * 100 / kWaitMarginPercent;
    // Up to 500 ms the fixed margin comes off: 300 gives 200, and a wait under 100 gives 0. Above
    // that the percentage is undone: 1000 * 100 / 125 = 800. At 500 both ways give 400, so there
    // is no jump between them.
    if (answer_wait_ms <= fixed_up_to + kWaitMarginMs) return std::max(answer_wait_ms - kWaitMarginMs, 0);
    return answer_wait_ms * 100 / (100 + kWaitMarginPercent);
}
