#include "reader/pass_plan.h"

#include <string>

#include "mbus/link/transact.h"

namespace {

// The link's figures (mbus/link/transact.cpp): a byte is 11 bits; a slave starts its answer
// within 11 to 330 bit times + 50 ms, on average half-way; fast timing waits 22 bit times
// after a long frame, a gap of 33 bit times + 20 ms after a request without answer, and for a
// silent device the whole window with 10 ms to spare.
constexpr double kBitsPerByte = 11;
constexpr double kMeanAnswerBits = (11 + 330) / 2.0;
constexpr double kMeanAnswerMs = 25;
constexpr double kWindowBits = 330 + 11;
constexpr double kWindowMs = 50 + 10;
constexpr double kTailBits = 22;
constexpr double kGapBits = 33;
constexpr double kGapMs = 20;
constexpr double kPollMs = 1;  // fast timing looks at the line every millisecond
constexpr int kReadAttempts = 10;

// Standard timing: the settling delay after every write, per rate.
struct SettlingRow {
    int from_baud;
    int settling_ms;
};
constexpr SettlingRow kSettling[] = {{0, 1000}, {9600, 500}};

int settling_ms(int baud) {
    int ms = kSettling[0].settling_ms;
    for (const SettlingRow& row : kSettling) {
        if (baud >= row.from_baud) ms = row.settling_ms;
    }
    return ms;
}

constexpr int kShortFrame = 5;      // SND_NKE, REQ_UD2
constexpr int kSelection = 17;      // the secondary selection's long frame
constexpr int kLongFrameOverhead = 9;  // 68 L L 68 C A CI ... checksum 16
constexpr int kAck = 1;

enum class Answer { none_expected, ack, frame, silent };

struct Exchange {
    int request = 0;
    Answer answer = Answer::ack;
    int answer_bytes = 0;
};

double bits_ms(double bits, int baud) { return bits * 1000.0 / baud; }
double bytes_ms(double bytes, int baud) { return bits_ms(bytes * kBitsPerByte, baud); }

double fast_ms(const Exchange& e, int baud, const BusSettings& settings) {
    const double request = bytes_ms(e.request, baud);
    const double answer_at = request + bits_ms(kMeanAnswerBits, baud) + kMeanAnswerMs;
    switch (e.answer) {
        case Answer::none_expected: return request + bits_ms(kGapBits, baud) + kGapMs;
        case Answer::ack: return answer_at + bytes_ms(kAck, baud) + kPollMs;
        case Answer::frame: return answer_at + bytes_ms(e.answer_bytes, baud) + bits_ms(kTailBits, baud) + kPollMs;
        case Answer::silent: break;
    }
    return request + bits_ms(kWindowBits, baud) + kWindowMs + settings.extra_wait_ms + kPollMs;
}

double standard_ms(const Exchange& e, int baud) {
    const double settle = settling_ms(baud);
    if (e.answer == Answer::none_expected) return settle;
    const int answer_length = e.answer == Answer::ack ? 1 : kMaxFrameLength;
    const double pause = reply_timeout_ms(baud, answer_length) / 10;
    if (e.answer == Answer::silent) return settle + (kReadAttempts - 1) * pause;
    const double complete = bytes_ms(e.request, baud) + bits_ms(kMeanAnswerBits, baud) + kMeanAnswerMs +
                            bytes_ms(e.answer == Answer::ack ? kAck : e.answer_bytes, baud);
    // Reads T/10 apart from the settling delay on; the first quiet one after the answer ends it.
    double waited = settle;
    while (waited < complete) waited += pause;
    return waited + pause;
}

void add_readout(std::vector<Exchange>& out, const PlannedDevice& device, const PlannedReadout& readout,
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
    std::vector<Exchange> exchanges;
    for (const PlannedReadout& readout : device.readouts) add_readout(exchanges, device, readout, retries);
    double ms = 0;
    for (const Exchange& e : exchanges) {
        ms += settings.timing == TimingMode::fast ? fast_ms(e, device.baud, settings) : standard_ms(e, device.baud);
    }
    return static_cast<int64_t>(ms + 0.5);
}

int64_t predict_pass_ms(const std::vector<PlannedDevice>& devices, const BusSettings& settings) {
    int64_t ms = 0;
    for (const PlannedDevice& d : devices) ms += predict_device_ms(d, settings);
    return ms;
}

std::string about_text(int64_t ms) {
    if (ms < 100 * 1000) return "about " + std::to_string((ms + 500) / 1000) + " s";
    if (ms < 100 * 60 * 1000) return "about " + std::to_string((ms + 30000) / 60000) + " min";
    return "about " + std::to_string((ms + 1800000) / 3600000) + " h";
}
