// The slaves' side of the link: which device a request reaches, what it does and what it
// answers, and how the answers of several devices meet on the line.
#include <algorithm>
#include <cctype>
#include <cstdio>

#include "platform/clock.h"
#include "sim/sim_internal.h"

namespace {

const std::vector<uint8_t> kAck = {0xE5};

constexpr uint8_t kSndNke = 0x40;
constexpr uint8_t kSelectedAddress = 253;
constexpr uint8_t kTestAddress = 254;  // every slave answers
constexpr uint8_t kBroadcast = 255;    // every slave obeys, none answers
constexpr uint8_t kLastPrimary = 250;
constexpr uint8_t kCiSelect = 0x52;

bool is_snd_ud(uint8_t c) { return (c & 0xCF) == 0x43; }   // 0x43/0x53/0x63/0x73
bool is_req_ud2(uint8_t c) { return (c & 0xCF) == 0x4B; }  // 0x4B/0x5B/0x6B/0x7B

enum class Reach : uint8_t { none, addressed, broadcast };

Reach reach(const SimDevice& device, uint8_t address) {
    if (address == kBroadcast) return Reach::broadcast;
    if (address == kTestAddress) return Reach::addressed;
    if (address == kSelectedAddress) return device.selected ? Reach::addressed : Reach::none;
    if (address <= kLastPrimary && address == device.primary) return Reach::addressed;
    return Reach::none;
}

// The telegram cycle starts again with the next REQ_UD2.
void restart_cycle(SimDevice& device) {
    device.last_fcb = -1;
    device.next_telegram = 0;
    device.last_answer.clear();
}

// A device with telegram types keeps its application's place in the cycle: only an
// application reset restarts it.
void reset_link(SimDevice& device) {
    device.selected = false;
    const int place = device.next_telegram;
    restart_cycle(device);
    if (!device.telegram_types.empty()) device.next_telegram = place;
}

// Whether telegram index is among the ones the last application reset chose.
bool chosen(const SimDevice& device, int index) {
    if (device.telegram_types.empty() || device.chosen_type == 0) return true;
    if (device.telegram_types[index] != device.chosen_type) return false;
    if (device.chosen_number == 0) return true;
    int number = 0;
    for (int i = 0; i <= index; ++i) number += device.telegram_types[i] == device.chosen_type ? 1 : 0;
    return number == device.chosen_number;
}

// CI 0x50: the cycle starts again; a sub-code of a type the device has chooses its telegrams,
// none (or type 0) all of them, any other leaves the choice as it was.
void application_reset(SimDevice& device, const uint8_t* data, int length) {
    restart_cycle(device);
    int type = length > 0 ? data[0] >> 4 : 0;
    int number = length > 0 ? data[0] & 0x0F : 0;
    if (device.telegram_types.empty()) return;
    if (type == 0) {
        device.chosen_type = device.chosen_number = 0;
        return;
    }
    int of_type = 0;
    for (uint8_t t : device.telegram_types) of_type += t == type ? 1 : 0;
    if (of_type == 0) return;
    device.chosen_type = type;
    device.chosen_number = number <= of_type ? number : 0;
}

constexpr uint8_t kCiApplicationReset = 0x50;

// A select the device knows chooses its telegram; one within its time after the last it
// obeyed, or an application reset, leaves none chosen.
void take_select(SimDevice& device, const SimFrame& frame) {
    if (frame.ci == kCiApplicationReset) device.selected_telegram = -1;
    for (SimDevice::Select& select : device.selects) {
        if (select.sent.size() != static_cast<size_t>(frame.data_length) + 1 || select.sent[0] != frame.ci ||
            !std::equal(select.sent.begin() + 1, select.sent.end(), frame.data)) {
            continue;
        }
        const int64_t now = monotonic_ms();
        if (select.every_ms > 0 && select.last_obeyed_ms >= 0 && now - select.last_obeyed_ms < select.every_ms) {
            device.selected_telegram = -1;
            return;
        }
        select.last_obeyed_ms = now;
        device.selected_telegram = select.telegram;
        return;
    }
}

// Nibble 0xF in the identification number and byte 0xFF elsewhere match every device.
bool matches_selection(const SimDevice& device, const uint8_t* selection) {
    for (int i = 0; i < 4; ++i) {
        for (int shift : {0, 4}) {
            int want = (selection[i] >> shift) & 0x0F;
            if (want != 0x0F && want != ((device.id[i] >> shift) & 0x0F)) return false;
        }
    }
    const uint8_t own[4] = {static_cast<uint8_t>(device.manufacturer & 0xFF),
                            static_cast<uint8_t>(device.manufacturer >> 8), device.version, device.medium};
    for (int i = 0; i < 4; ++i) {
        if (selection[4 + i] != 0xFF && selection[4 + i] != own[i]) return false;
    }
    return true;
}

void set_primary(SimDevice& device, const uint8_t* value) {
    if (value[0] <= kLastPrimary) device.primary = value[0];
}
void set_temperature_offset(SimDevice& device, const uint8_t* value) {
    if (device.converter) device.temperature_offset = static_cast<int8_t>(value[0]);
}
void set_sensor_type(SimDevice& device, const uint8_t* value) {
    if (device.converter && value[0] <= 11) device.sensor_type = value[0];
}
void set_date_time(SimDevice& device, const uint8_t* value) {
    int64_t seconds = 0;
    bool summer_time = false;
    if (device.has_clock && !device.keeps_time && sim_read_type_f(value, seconds, summer_time)) {
        sim_set_clock(device, seconds, summer_time);
    }
}

// The data telegrams a device acts on. A device acknowledges every well-formed SND_UD that
// reaches it, as its link layer does; what it does not know or refuses leaves it unchanged.
struct SndUdRule {
    const char* name;
    uint8_t ci;
    uint8_t prefix[8];
    int prefix_length;
    int value_length;
    void (*apply)(SimDevice&, const uint8_t* value);  // value: the bytes after the prefix
};
constexpr SndUdRule kSndUdRules[] = {
    {"set primary address", 0x51, {0x01, 0x7A}, 2, 1, set_primary},
    {"set temperature offset", 0x51, {0x41, 0xE7, 0xFA, 0x00}, 4, 1, set_temperature_offset},
    {"set sensor type", 0x51, {0x41, 0xFC, 0x03, 0x70, 0x79, 0x54, 0x00}, 7, 1, set_sensor_type},
    {"set date and time", 0x51, {0x04, 0x6D}, 2, 4, set_date_time},
};

const SndUdRule* find_rule(const SimFrame& frame) {
    for (const SndUdRule& rule : kSndUdRules) {
        if (frame.ci == rule.ci && frame.data_length == rule.prefix_length + rule.value_length &&
            std::equal(rule.prefix, rule.prefix + rule.prefix_length, frame.data)) {
            return &rule;
        }
    }
    return nullptr;
}

// Baud switch: CI 0xB8..0xBF, no data.
int switched_baud(const SimFrame& frame) {
    if (frame.ci < 0xB8 || frame.ci > 0xBF || frame.data_length != 0) return 0;
    return kSimBaudRates[frame.ci - 0xB8];
}

std::vector<uint8_t> answer_req_ud2(SimDevice& device, const SimFrame& frame) {
    if (device.mute_after_select) return {};
    bool fcv = (frame.c & 0x10) != 0;
    int fcb = (frame.c & 0x20) ? 1 : 0;
    // Same FCB again: the tool did not get the last answer, so it comes once more.
    if (fcv && fcb == device.last_fcb && !device.last_answer.empty()) return device.last_answer;
    const int count = static_cast<int>(device.telegrams.size());
    if (device.selected_telegram >= 0 && device.selected_telegram < count) {
        device.last_answer = sim_build_rsp_ud(device, device.telegrams[device.selected_telegram]);
        device.last_fcb = fcv ? fcb : -1;
        ++device.access;
        return device.last_answer;
    }
    int index = device.next_telegram;
    for (int step = 0; step < count && !chosen(device, (device.next_telegram + step) % count); ++step) {
        index = (device.next_telegram + step + 1) % count;
    }
    const SimTelegram& telegram = device.telegrams[index];
    device.next_telegram = (index + 1) % count;
    device.last_answer = sim_build_rsp_ud(device, telegram);
    device.last_fcb = fcv ? fcb : -1;
    ++device.access;
    return device.last_answer;
}

std::vector<uint8_t> answer_long_frame(SimDevice& device, const SimFrame& frame) {
    if (!is_snd_ud(frame.c)) return {};
    if (frame.ci == kCiSelect) {
        if (frame.a != kSelectedAddress || frame.data_length != 8) return {};
        device.selected = matches_selection(device, frame.data);
        return device.selected ? kAck : std::vector<uint8_t>{};
    }
    Reach r = reach(device, frame.a);
    if (r == Reach::none) return {};
    if (const SndUdRule* rule = find_rule(frame)) rule->apply(device, frame.data + rule->prefix_length);
    if (frame.ci == kCiApplicationReset && frame.data_length <= 1) application_reset(device, frame.data, frame.data_length);
    take_select(device, frame);
    if (int baud = switched_baud(frame)) device.baud = baud;  // after this answer at the old rate
    return r == Reach::addressed ? kAck : std::vector<uint8_t>{};
}

std::vector<uint8_t> answer_frame(SimDevice& device, const SimFrame& frame) {
    if (frame.kind == SimFrameKind::long_frame) return answer_long_frame(device, frame);
    Reach r = reach(device, frame.a);
    if (r == Reach::none) return {};
    if (frame.c == kSndNke) {
        reset_link(device);
        return r == Reach::addressed ? kAck : std::vector<uint8_t>{};
    }
    if (is_req_ud2(frame.c) && r == Reach::addressed) return answer_req_ud2(device, frame);
    return {};
}

std::string describe(const SimFrame& frame) {
    char text[128];
    if (frame.kind == SimFrameKind::short_frame) {
        if (frame.c == kSndNke) {
            std::snprintf(text, sizeof text, "SND_NKE to %d", frame.a);
        } else if (is_req_ud2(frame.c)) {
            std::snprintf(text, sizeof text, "REQ_UD2 FCB %d to %d", (frame.c >> 5) & 1, frame.a);
        } else {
            std::snprintf(text, sizeof text, "short frame C %02X to %d, not served", frame.c, frame.a);
        }
        return text;
    }
    if (!is_snd_ud(frame.c)) {
        std::snprintf(text, sizeof text, "long frame C %02X, not served", frame.c);
    } else if (frame.ci == kCiSelect) {
        std::snprintf(text, sizeof text, "selection%s", frame.data_length == 8 ? "" : " of wrong length");
    } else if (frame.ci == kCiApplicationReset && frame.data_length <= 1) {
        if (frame.data_length == 0) {
            std::snprintf(text, sizeof text, "application reset to %d", frame.a);
        } else {
            std::snprintf(text, sizeof text, "application reset sub-code %02X to %d", frame.data[0], frame.a);
        }
    } else if (const SndUdRule* rule = find_rule(frame)) {
        const uint8_t* v = frame.data + rule->prefix_length;
        if (rule->value_length == 4) {
            std::snprintf(text, sizeof text, "%s %02X %02X %02X %02X to %d", rule->name, v[0], v[1], v[2], v[3], frame.a);
            return text;
        }
        int value = v[0];
        if (rule->apply == set_temperature_offset) value = static_cast<int8_t>(value);
        std::snprintf(text, sizeof text, "%s %d to %d", rule->name, value, frame.a);
    } else if (int baud = switched_baud(frame)) {
        std::snprintf(text, sizeof text, "baud switch to %d to %d", baud, frame.a);
    } else {
        std::snprintf(text, sizeof text, "SND_UD CI %02X to %d, not understood", frame.ci, frame.a);
    }
    return text;
}

// Byte times on the line, in microseconds.
int64_t bytes_us(int count, int baud) { return static_cast<int64_t>(count) * 11 * 1000000 / baud; }

void time_answer(SimBus& bus, int baud, int request_length, SimLineAnswer& answer) {
    answer.at_ms.assign(answer.bytes.size(), 0);
    if (!bus.wire_time || answer.bytes.empty()) return;
    // The slave starts between 11 bit times and 330 bit times + 50 ms after the request.
    int64_t earliest = 11 * 1000000 / baud;
    int64_t latest = 330 * 1000000 / baud + 50000;
    int64_t delay = bus.response_bits >= 0 ? static_cast<int64_t>(bus.response_bits) * 1000000 / baud
                                           : earliest + sim_random_below(bus.rng, static_cast<int>(latest - earliest + 1));
    int64_t start = bytes_us(request_length, baud) + delay;
    for (size_t i = 0; i < answer.bytes.size(); ++i) {
        answer.at_ms[i] = static_cast<int>((start + bytes_us(static_cast<int>(i) + 1, baud) + 999) / 1000);
    }
}

std::string sender_names(const SimLineAnswer& answer) {
    std::string names;
    for (const SimDevice* sender : answer.senders) {
        if (!names.empty()) names += ", ";
        names += sender->name + " " + sim_secondary_text(*sender);
    }
    return names;
}

void log_exchange(SimBus& bus, const uint8_t* raw, const SimFrame& frame, int baud, const SimLineAnswer& answer,
                  int devices_at_rate) {
    sim_log(bus, "request %s  (%s, %d Bd)", sim_hex(raw, frame.length).c_str(), describe(frame).c_str(), baud);
    if (answer.senders.empty()) {
        sim_log(bus, "answer  none%s", devices_at_rate ? "" : "  (no device runs at this rate)");
        return;
    }
    std::string from = answer.senders.size() > 1 ? "collision of " + std::to_string(answer.senders.size()) + ": " : "from ";
    std::string timing;
    if (!answer.at_ms.empty() && answer.at_ms.back() > 0) {
        timing = "  due " + std::to_string(answer.at_ms.front()) + ".." + std::to_string(answer.at_ms.back()) + " ms";
    }
    std::string faults = answer.faults.empty() ? "" : "  faults: " + answer.faults;
    // "-": a fault took the whole answer away.
    std::string bytes = answer.bytes.empty() ? "-" : sim_hex(answer.bytes.data(), static_cast<int>(answer.bytes.size()));
    sim_log(bus, "answer  %s  (%s%s%s%s)", bytes.c_str(), from.c_str(), sender_names(answer).c_str(), timing.c_str(),
            faults.c_str());
}

// A level converter that echoes: every byte the tool sends comes back as it passes, before
// any answer to it.
void echo_bytes(const SimBus& bus, const uint8_t* bytes, int count, int baud, SimAnswer& out) {
    if (!bus.wire_time) {
        out.pieces.push_back(SimPiece{0, std::vector<uint8_t>(bytes, bytes + count)});
        return;
    }
    for (int i = 0; i < count; ++i) {
        out.pieces.push_back(SimPiece{static_cast<int>((bytes_us(i + 1, baud) + 999) / 1000), {bytes[i]}});
    }
}

void to_pieces(const SimLineAnswer& answer, SimAnswer& out) {
    for (size_t i = 0; i < answer.bytes.size(); ++i) {
        if (out.pieces.empty() || out.pieces.back().delay_ms != answer.at_ms[i] || i == 0) {
            out.pieces.push_back(SimPiece{answer.at_ms[i], {}});
        }
        out.pieces.back().bytes.push_back(answer.bytes[i]);
    }
}

void handle_frame(SimBus& bus, const uint8_t* raw, const SimFrame& frame, int baud, SimAnswer& out) {
    SimLineAnswer answer;
    std::vector<std::vector<uint8_t>> answers;
    int devices_at_rate = 0;
    for (SimDevice& device : bus.devices) {
        if (device.baud != baud) continue;  // it cannot make out the bytes
        ++devices_at_rate;
        std::vector<uint8_t> bytes = answer_frame(device, frame);
        if (bytes.empty()) continue;
        answers.push_back(std::move(bytes));
        answer.senders.push_back(&device);
    }
    if (answers.size() == 1) {
        answer.bytes = answers[0];
    } else if (answers.size() > 1) {
        std::vector<int> skews;
        for (size_t i = 0; i < answers.size(); ++i) skews.push_back(sim_random_below(bus.rng, bus.skew_bits + 1));
        answer.bytes = sim_collide(answers, skews);
    }
    answer.long_answer = frame.kind == SimFrameKind::short_frame && is_req_ud2(frame.c);
    time_answer(bus, baud, frame.length, answer);
    // A slow device holds back the whole answer it takes part in.
    int delay_ms = 0;
    for (const SimDevice* sender : answer.senders) delay_ms = std::max(delay_ms, sender->answer_delay_ms);
    for (int& at : answer.at_ms) at += delay_ms;
    sim_apply_faults(bus, baud, answer);
    log_exchange(bus, raw, frame, baud, answer, devices_at_rate);
    to_pieces(answer, out);
}

}  // namespace

std::string sim_secondary_text(const SimDevice& device) {
    char text[40];
    std::snprintf(text, sizeof text, "%02x%02x%02x%02x-%c%c%c-%d-%d", device.id[3], device.id[2], device.id[1],
                  device.id[0], 64 + ((device.manufacturer >> 10) & 0x3F), 64 + ((device.manufacturer >> 5) & 0x1F),
                  64 + (device.manufacturer & 0x1F), device.version, device.medium);
    return text;
}

SimDevice* sim_find_device(SimBus& bus, const char* name_or_id) {
    std::string key = name_or_id ? name_or_id : "";
    for (SimDevice& device : bus.devices) {
        if (device.name == key) return &device;
    }
    if (key.size() != 8) return nullptr;
    for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (SimDevice& device : bus.devices) {
        if (sim_secondary_text(device).compare(0, 8, key) == 0) return &device;
    }
    return nullptr;
}

std::vector<uint8_t> sim_answer_bytes(const SimAnswer& answer) {
    std::vector<uint8_t> bytes;
    for (const SimPiece& piece : answer.pieces) bytes.insert(bytes.end(), piece.bytes.begin(), piece.bytes.end());
    return bytes;
}

int sim_handle_request(SimBus& bus, const uint8_t* bytes, int count, int line_baud, SimAnswer& out) {
    int pos = 0;
    int skipped = 0;  // bytes before pos that made no frame
    auto log_skipped = [&] {
        if (skipped) sim_log(bus, "ignored %s  (no valid frame)", sim_hex(bytes + pos - skipped, skipped).c_str());
        skipped = 0;
    };
    while (pos < count) {
        SimFrame frame;
        SimScan scan = sim_scan_frame(bytes + pos, count - pos, frame);
        if (scan == SimScan::need_more) break;
        if (scan != SimScan::frame) {
            ++pos;
            ++skipped;
            continue;
        }
        log_skipped();
        handle_frame(bus, bytes + pos, frame, line_baud, out);
        pos += frame.length;
    }
    log_skipped();
    return pos;
}

void sim_receive(SimBus& bus, SimReceiver& receiver, const uint8_t* bytes, int count, int line_baud, int64_t now_ms,
                 SimAnswer& out) {
    if (!receiver.pending.empty() && now_ms - receiver.last_byte_ms > kSimFrameGapMs) {
        sim_log(bus, "ignored %s  (unfinished frame)",
                sim_hex(receiver.pending.data(), static_cast<int>(receiver.pending.size())).c_str());
        receiver.pending.clear();
    }
    if (bus.echo && count > 0) echo_bytes(bus, bytes, count, line_baud, out);
    receiver.pending.insert(receiver.pending.end(), bytes, bytes + count);
    receiver.last_byte_ms = now_ms;
    int used = sim_handle_request(bus, receiver.pending.data(), static_cast<int>(receiver.pending.size()), line_baud, out);
    receiver.pending.erase(receiver.pending.begin(), receiver.pending.begin() + used);
}

void sim_schedule(std::vector<SimTimedBytes>& queue, const SimAnswer& answer, int64_t now_ms) {
    for (const SimPiece& piece : answer.pieces) queue.push_back(SimTimedBytes{now_ms + piece.delay_ms, piece.bytes});
}
