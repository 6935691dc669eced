// A pass's predicted time, exchange by exchange, from the link's own timing figures.
#include <gtest/gtest.h>

#include "mbus/commissioning/diagnose.h"
#include "mbus/commissioning/health_rules.h"
#include "reader/pass_plan.h"

namespace {

BusSettings timing(TimingMode mode, int extra_wait_ms = 0) {
    BusSettings s;
    s.timing = mode;
    s.extra_wait_ms = extra_wait_ms;
    return s;
}

PlannedDevice device(int baud, bool by_primary, std::vector<PlannedReadout> readouts) {
    PlannedDevice d;
    d.baud = baud;
    d.by_primary = by_primary;
    d.readouts = std::move(readouts);
    return d;
}

const PlannedReadout kPlain{-1, {}, false};
const PlannedReadout kRead120{-1, {120}, false};
const PlannedReadout kSilent{-1, {}, true};

struct PlanCase {
    const char* name;
    PlannedDevice device;
    BusSettings settings;
    int64_t expected_ms;
};

TEST(PassPlan, DeviceTimesFollowTheLinkTiming) {
    const PlanCase cases[] = {
        {"fast, secondary, assumed telegram", device(2400, false, {kPlain}), timing(TimingMode::fast), 780},
        {"fast, primary, known telegram", device(2400, true, {kRead120}), timing(TimingMode::fast), 805},
        {"fast at 9600", device(9600, false, {kRead120}), timing(TimingMode::fast), 287},
        {"fast, two telegrams after a select", device(2400, false, {{3, {120, 80}, false}}), timing(TimingMode::fast), 1571},
        {"fast, silent, repeated", device(2400, false, {kSilent}), timing(TimingMode::fast), 790},
        {"fast, silent, extra wait", device(2400, true, {kSilent}), timing(TimingMode::fast, 200), 1278},
        {"standard, secondary", device(2400, false, {kRead120}), timing(TimingMode::standard), 3157},
        {"standard at 9600, primary", device(9600, true, {kRead120}), timing(TimingMode::standard), 1047},
        {"standard, silent", device(2400, true, {kSilent}), timing(TimingMode::standard), 4484},
        {"standard at 300", device(300, true, {kRead120}), timing(TimingMode::standard), 7468},
    };
    for (const PlanCase& c : cases) {
        EXPECT_EQ(predict_device_ms(c.device, c.settings), c.expected_ms) << c.name;
    }
}

// A meter that answers after about 1.1 s, with the wait learned for it: every answer of its
// readout counted that late, and its silence as long as its wait.
TEST(PassPlan, SlowMeterCountsItsOwnWait) {
    AnswerTimes times;
    times.count = 1;
    times.max_ms = 1100;
    const int wait = learned_answer_wait_ms(times, 2400);
    ASSERT_EQ(wait, 1375);
    EXPECT_EQ(latest_answer_of_wait_ms(wait), 1100);

    PlannedDevice slow = device(2400, false, {kRead120});
    slow.answer_wait_ms = wait;
    const BusSettings fast = timing(TimingMode::fast);
    // SND_NKE 23 + gap 34; selection 78 + answer from 1095 + E5 5 + poll 1; REQ_UD2 23 + 1095
    // + 120 bytes 550 + tail 10 + poll 1.
    EXPECT_EQ(predict_device_ms(slow, fast), 2915);
    EXPECT_GT(predict_device_ms(slow, fast) - predict_device_ms(device(2400, false, {kRead120}), fast), 2 * 900);

    PlannedDevice silent = device(2400, true, {kSilent});
    silent.answer_wait_ms = wait;
    // Three silent requests of 5 bytes: each the window from the request's start (225 ms at
    // 2400), lengthened by the wait's excess over the window after it (1375 - 203), and a poll.
    EXPECT_EQ(predict_device_ms(silent, fast), 3 * (225 + 1375 - 203 + 1));
    // A bus-wide extra wait longer than the device's own is the one waited.
    EXPECT_EQ(predict_device_ms(silent, timing(TimingMode::fast, 2000)), 3 * (225 + 2000 + 1));
}

// A pass sums its devices; after a last device that stays silent it listens for a late answer.
TEST(PassPlan, APassListensAfterASilentLastDevice) {
    const BusSettings fast = timing(TimingMode::fast);
    const PlannedDevice read = device(2400, false, {kRead120});
    const PlannedDevice silent = device(2400, false, {kSilent});
    const int64_t each = predict_device_ms(read, fast) + predict_device_ms(silent, fast);
    EXPECT_EQ(predict_pass_ms({silent, read}, fast), each);
    EXPECT_EQ(predict_pass_ms({read, silent}, fast), each + kPatientQuietMs);
    EXPECT_EQ(predict_pass_ms({}, fast), 0);
}

}  // namespace
