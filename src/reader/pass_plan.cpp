#include "reader/pass_plan.h"

#include <algorithm>
#include <string>

#include "mbus/commissioning/bus_line.h"
#include "mbus/commissioning/diagnose.h"
#include "mbus/commissioning/health_rules.h"
#include "mbus/link/transact.h"

namespace {

constexpr int kShortFrame = 5;      // SND_NKE, REQ_UD2
constexpr int kSelection = 17;      // the secondary selection's long frame
constexpr int kLongFrameOverhead = 9;  // 68 L L 68 C A CI ... checksum 16
constexpr int kAck = 1;

enum class Answer { none_expected, ack, frame, silent };

struct Step {
    int request = 0;
    Answer answer = Answer::ack;
    int answer_bytes = 0;
};

// When the device's answer begins after the request's end: on average half-way through the
// window a slave may start in, or as late as the answers its own wait was learned for.
double answer_start_ms(const PlannedDevice& device) {
    const double mean = (kAnswerStartEarliestBits + kAnswerStartLatestBits) * 500.0 / device.baud +
                        kAnswerStartLatestMs / 2.0;
    if (device.answer_wait_ms <= 0) return mean;
    // The learned times are of the first byte's arrival, its own wire time included.
    const double slow = latest_answer_of_wait_ms(device.answer_wait_ms) - wire_time_ms(1, device.baud);
    return slow > mean ? slow : mean;
}

double fast_ms(const Step& e, const PlannedDevice& device, const BusSettings& settings) {
    const int baud = device.baud;
    const double answer_at = wire_time_ms(e.request, baud) + answer_start_ms(device);
    switch (e.answer) {
        case Answer::none_expected: return wire_time_ms(e.request, baud) + bus_gap_ms(baud);
        case Answer::ack: return answer_at + wire_time_ms(kAck, baud) + kFastPollMs;
        case Answer::frame: return answer_at + wire_time_ms(e.answer_bytes, baud) + frame_tail_ms(baud) + kFastPollMs;
        case Answer::silent: break;
    }
    const int extra = std::clamp(extra_wait_for(device.answer_wait_ms, baud, settings.extra_wait_ms), 0, kExtraWaitMaxMs);
    return answer_window_ms(baud, e.request) + extra + kFastPollMs;
}

double standard_ms(const Step& e, const PlannedDevice& device) {
    const int baud = device.baud;
    const double settle = settling_ms(baud);
    if (e.answer == Answer::none_expected) return settle;
    const int answer_length = e.answer == Answer::ack ? 1 : kMaxFrameLength;
    const double pause = reply_timeout_ms(baud, answer_length) / 10;
    if (e.answer == Answer::silent) return settle + (kStandardReadAttempts - 1) * pause;
    const double complete = wire_time_ms(e.request, baud) + answer_start_ms(device) +
                            wire_time_ms(e.answer == Answer::ack ? kAck : e.answer_bytes, baud);
    // Reads T/10 apart from the settling delay on; the first quiet one after the answer ends it.
    double waited = settle;
    while (waited < complete) waited += pause;
    return waited + pause;
}

void add_readout(std::vector<Step>& out, const PlannedDevice& device, const PlannedReadout& readout,
                 int retries) {
    const Answer ack = readout.silent ? Answer::silent : Answer::ack;
    if (device.by_primary) {
        out.push_back({kShortFrame, ack, 0});
    } else {
        out.push_back({kShortFrame, Answer::none_expected, 0});
        out.push_back({kSelection, ack, 0});
    }
    if (readout.before_bytes >= 0) out.push_back({kLongFrameOverhead + readout.before_bytes, ack, 0});
    if (readout.silent) {
        for (int i = 0; i <= retries; ++i) out.push_back({kShortFrame, Answer::silent, 0});
        return;
    }
    if (readout.telegram_bytes.empty()) {
        out.push_back({kShortFrame, Answer::frame, kAssumedTelegramBytes});
        return;
    }
    for (int bytes : readout.telegram_bytes) out.push_back({kShortFrame, Answer::frame, bytes});
}

}  // namespace

int64_t predict_device_ms(const PlannedDevice& device, const BusSettings& settings) {
    const int retries = settings.retries >= 0 ? settings.retries : default_retries(settings.timing);
    std::vector<Step> exchanges;
    for (const PlannedReadout& readout : device.readouts) add_readout(exchanges, device, readout, retries);
    double ms = 0;
    for (const Step& e : exchanges) {
        ms += settings.timing == TimingMode::fast ? fast_ms(e, device, settings) : standard_ms(e, device);
    }
    return static_cast<int64_t>(ms + 0.5);
}

int64_t predict_pass_ms(const std::vector<PlannedDevice>& devices, const BusSettings& settings) {
    int64_t ms = 0;
    for (const PlannedDevice& d : devices) ms += predict_device_ms(d, settings);
    // A last device that does not answer has no exchange after it to show a late answer in:
    // the pass listens for one.
    if (!devices.empty() && !devices.back().readouts.empty() && devices.back().readouts.front().silent) {
        ms += kPatientQuietMs;
    }
    return ms;
}

std::string about_text(int64_t ms) {
    if (ms < 100 * 1000) return "about " + std::to_string((ms + 500) / 1000) + " s";
    if (ms < 100 * 60 * 1000) return "about " + std::to_string((ms + 30000) / 60000) + " min";
    return "about " + std::to_string((ms + 1800000) / 3600000) + " h";
}
