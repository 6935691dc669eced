// The verdict rules over counters: one case per fault, each naming which device is blamed and
// what the bus is told, so that no healthy device is blamed on the way.
#include <gtest/gtest.h>

#include "mbus/commissioning/health_rules.h"

namespace {

// n exchanges of one device, of which some went a given way.
struct Shape {
    // The default shape is a healthy device: twenty exchanges, none lost, ten of them with long
    // telegrams. A case sets only the counts that differ.
    int attempts = 20;
    int silent = 0, failed = 0, collision = 0, garbled = 0, late = 0;
    int long_attempts = 10, long_spoiled = 0;
    // Below zero no answer time is recorded at all, which is different from an answer after 0 ms.
    int max_ms = -1;
    int echo = 0;
};

LineCounters counters(const Shape& s) {
    LineCounters c;
    c.attempts = s.attempts;
    c.silent = s.silent;
    c.failed_check = s.failed;
    c.collision = s.collision;
    c.garbled = s.garbled;
    c.late = s.late;
    // Answers are what the four kinds of loss leave over: 10 failed and 4 collisions out of 20
    // leave 6. Late ones are not subtracted, because the late shape already counts the same
    // exchanges as silent.
    c.answers = s.attempts - s.silent - s.failed - s.collision - s.garbled;
    c.long_attempts = s.long_attempts;
    c.long_spoiled = s.long_spoiled;
    c.echo = s.echo;
    if (s.max_ms >= 0) {
        // Records two samples, at half the maximum and at the maximum. The last argument is the
        // same time counted in bits at 2400 bit/s, 2.4 per millisecond: 190 ms gives 95 ms with
        // 228 bits, then 190 ms with 456.
        add_answer_time(c.times, s.max_ms / 2, s.max_ms * 24 / 20);
        add_answer_time(c.times, s.max_ms, s.max_ms * 48 / 20);
    }
    return c;
}

// Each device has separate counters for requests by primary and by secondary address, so its total
// is 40 attempts by default.
struct DeviceShape {
    Shape by_primary, by_secondary;
    int other_rate = 0;
};

LineHealth bus_of(const std::vector<DeviceShape>& shapes, int idle_noise = 0, int line_lost = 0) {
    LineHealth h;
    int n = 0;
    for (const DeviceShape& s : shapes) {
        // One digit is appended to seven, so up to ten shapes get different eight-digit numbers.
        DeviceHealth& d = health_device(h, "1000000" + std::to_string(n++) + "-ABC-1-7");
        d.baud = 2400;
        // All devices carry the same primary, yet the clean rows expect ok: the verdict has to
        // come from the counters. The 5 turns up again in the cause of the shared address row.
        d.primary = 5;
        d.by_primary = counters(s.by_primary);
        d.by_secondary = counters(s.by_secondary);
        d.other_rate = s.other_rate;
        // The bus counters are the sum of the device totals, so loss spread over the devices shows
        // there too. Idle noise and a lost line belong to no device and are set on the bus after
        // the loop.
        add_counters(h.bus, device_total(d));
    }
    h.bus.idle_noise = idle_noise;
    h.bus.line_lost = line_lost;
    return h;
}

const DeviceShape kClean{};
DeviceShape dropping(double share) {
    DeviceShape d;
    // The share applies to both ways of asking: 0.3 makes 6 of 20 silent each time, 12 of 40
    // together.
    d.by_primary.silent = static_cast<int>(share * 20);
    d.by_secondary.silent = static_cast<int>(share * 20);
    return d;
}

struct Case {
    const char* name;
    LineHealth health;
    std::vector<Verdict> bus;       // in the table's order
    std::vector<Verdict> devices;  // one per device
    const char* cause_part;        // in the first blamed one's cause
};

std::vector<Case> cases() {
    DeviceShape bad_sum;
    bad_sum.by_primary.failed = 8;
    bad_sum.by_primary.long_spoiled = 8;
    DeviceShape shared;
    // Collisions beside the failed checks, and no spoiled long telegrams, set this shape apart
    // from bad_sum.
    shared.by_primary.failed = 10;
    shared.by_primary.collision = 4;
    DeviceShape late;
    late.by_primary.silent = 10;
    late.by_primary.late = 10;
    DeviceShape near_window;
    near_window.by_primary.max_ms = 190;  // the window at 2400 bit/s: 203 ms
    // The device is silent on each request at its listed rate, whichever way it is asked, and is
    // known to answer at 9600.
    DeviceShape other_rate = dropping(1.0);
    other_rate.other_rate = 9600;
    DeviceShape unframed;
    // No other rate is known here; bytes that arrive without forming a frame are enough for the
    // same verdict.
    unframed.by_primary.garbled = 15;
    DeviceShape weak;
    // On a single device this would resemble bad_sum. The row gives it to all three devices, which
    // moves the blame to the master.
    weak.by_primary.failed = 6;
    weak.by_primary.long_spoiled = 6;
    DeviceShape echoed;
    echoed.by_primary.echo = 20;
    echoed.by_secondary.echo = 20;
    using V = Verdict;
    // The bad_sum shape is used twice. On a quiet bus its device is called failing; with idle
    // noise counted on the bus the same figures leave the device at ok, and the noise alone is
    // named.
    return {
        {"clean bus", bus_of({kClean, kClean, kClean}), {V::ok}, {V::ok, V::ok, V::ok}, "as it should"},
        {"loss on every device", bus_of({dropping(0.3), dropping(0.3), dropping(0.2)}), {V::lossy_line},
         {V::ok, V::ok, V::ok}, "of the devices"},
        {"loss on one device", bus_of({kClean, dropping(0.3), kClean}), {V::ok}, {V::ok, V::device_failing, V::ok},
         "loses 30 %"},
        {"bad checksums on one device", bus_of({bad_sum, kClean, kClean}), {V::ok},
         {V::device_failing, V::ok, V::ok}, "fail their check"},
        {"two devices at one primary address", bus_of({shared, kClean, kClean}), {V::ok},
         {V::shared_primary, V::ok, V::ok}, "primary address 5"},
        {"answers after the window", bus_of({kClean, late, kClean}), {V::ok}, {V::ok, V::slow_meter, V::ok},
         "came late"},
        {"answers near the window's end", bus_of({kClean, kClean, near_window}), {V::ok},
         {V::ok, V::ok, V::slow_meter}, "190 ms of 203 ms"},
        {"a device at another rate", bus_of({kClean, other_rate}), {V::ok}, {V::ok, V::rate_mismatch}, "9600"},
        {"bytes that never frame", bus_of({unframed, kClean, kClean}), {V::ok}, {V::rate_mismatch, V::ok, V::ok},
         "never make a frame"},
        {"long telegrams fail everywhere", bus_of({weak, weak, weak}), {V::weak_master}, {V::ok, V::ok, V::ok},
         "long telegrams"},
        {"an echoing converter", bus_of({echoed, echoed}), {V::echoing_converter}, {V::ok, V::ok}, "sends every"},
        {"noise on an idle line", bus_of({kClean, kClean}, 5), {V::idle_noise}, {V::ok, V::ok}, "5 times"},
        {"noise that spoils the answers it meets", bus_of({bad_sum, kClean}, 5), {V::idle_noise}, {V::ok, V::ok},
         "5 times"},
        {"the line lost", bus_of({kClean}, 0, 3), {V::line_lost}, {V::ok}, "3 requests"},
    };
}

TEST(HealthRulesTest, EachFaultGetsItsVerdictAndNoHealthyDeviceIsBlamed) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        const HealthReport r = judge_health(c.health);
        std::vector<Verdict> bus;
        for (const Finding& f : r.bus) bus.push_back(f.verdict);
        EXPECT_EQ(bus, c.bus);
        // The loop indexes both lists together, so a difference in length has to end the test
        // first.
        ASSERT_EQ(r.devices.size(), c.devices.size());
        // Starts as the cause of the first bus finding and is replaced once a device is expected
        // to be blamed, so each row checks the sentence that explains its fault.
        std::string first_cause = r.bus.front().cause;
        bool device_blamed = false;
        for (std::size_t i = 0; i < c.devices.size(); ++i) {
            EXPECT_EQ(verdict_name(r.devices[i].finding.verdict), std::string(verdict_name(c.devices[i])))
                << "device " << i << ": " << r.devices[i].finding.cause;
            if (!device_blamed && c.devices[i] != Verdict::ok) {
                first_cause = r.devices[i].finding.cause;
                device_blamed = true;
            }
        }
        EXPECT_NE(first_cause.find(c.cause_part), std::string::npos) << first_cause;
        EXPECT_EQ(first_cause.find('{'), std::string::npos) << "a figure left unfilled: " << first_cause;
    }
}

TEST(HealthRulesTest, TheServiceSummaryCarriesEachDevicesVerdictAndFigures) {
    DeviceShape lossy = dropping(0.3);
    lossy.by_primary.max_ms = 40;
    const LineHealth health = bus_of({kClean, lossy, kClean});
    const std::vector<DeviceHealthSummary> s = device_health_summaries(judge_health(health));
    ASSERT_EQ(s.size(), 3u);
    EXPECT_STREQ(s[0].verdict, "ok");
    EXPECT_STREQ(s[1].verdict, "device failing");
    EXPECT_EQ(s[1].secondary, health.devices[1].secondary);
    // Twenty attempts by primary and twenty by secondary address; six silent in each half give the
    // 12 of 40 below.
    EXPECT_EQ(s[1].attempts, 40);
    EXPECT_DOUBLE_EQ(s[1].lost, 12.0 / 40);
    EXPECT_EQ(s[1].answer_max_ms, 40);
    // No answer was timed for the clean device, and the summary says so with -1 rather than 0.
    EXPECT_EQ(s[0].answer_max_ms, -1);
}

// The samples arrive out of order, so median and minimum cannot come from their position: 1050,
// 1080 and 1100 have 1080 in the middle. The learned wait is built on the longest of them, since a
// wait based on the median would miss the 1100 ms answer.
TEST(HealthRulesTest, ASlowMeterLearnsAWaitPastItsLatestAnswer) {
    AnswerTimes times;
    add_answer_time(times, 1100, 2640);
    add_answer_time(times, 1050, 2520);
    add_answer_time(times, 1080, 2592);
    EXPECT_EQ(times.median_ms, 1080);
    EXPECT_EQ(times.min_ms, 1050);
    EXPECT_EQ(learned_answer_wait_ms(times, 2400), 1375);  // 1100 and a quarter
    AnswerTimes quick;
    add_answer_time(quick, 40, 96);
    EXPECT_EQ(learned_answer_wait_ms(quick, 2400), 0) << "within the window: no wait of its own";
    // With no answer recorded there is nothing to learn from, so the result is 0 as well.
    EXPECT_EQ(learned_answer_wait_ms(AnswerTimes{}, 2400), 0);
}

}  // namespace
