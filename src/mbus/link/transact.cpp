#include "mbus/link/transact.h"

#include <cstring>

#include "mbus/link/baud_rates.h"
#include "mbus/link/exchange_watch.h"
#include "platform/clock.h"
#include "platform/debug.h"
#include "platform/hooks.h"

namespace {

// C, A and CI, then identification, manufacturer, version, medium, access number, status and
// signature: the shortest L of an RSP_UD that the decoder can read.
constexpr int kHeaderLField = 15;

// Timing per rate band: reply time-out n * per_byte_tenths / 10 + constant, and the settling
// delay after every write. Rates outside the table (300, 600, 1200, ...) take kSlowBand.
struct TimingBand {
    int rates[3];
    int per_byte_tenths;
    int constant_ms;
    int settling_ms;
};
constexpr TimingBand kTimingBands[] = {
    {{2400, 4800, 0}, 46, 187, 1000},
    {{9600, 19200, 38400}, 12, 85, 500},
};
constexpr TimingBand kSlowBand = {{0, 0, 0}, 366, 1150, 1000};

const TimingBand& timing_band(int baud_rate) {
    for (const TimingBand& band : kTimingBands) {
        for (int rate : band.rates) {
            if (rate != 0 && rate == baud_rate) return band;
        }
    }
    return kSlowBand;
}

uint8_t rx_at(const LinkContext& link, int position) {
    return position >= 0 && position < link.rx_length ? link.rx[position] : 0;
}

void append_rx(LinkContext& link, const uint8_t* bytes, int count) {
    int room = kFrameBufferSize - link.rx_length;
    int n = count < room ? count : room;
    if (n <= 0) return;
    std::memcpy(link.rx + link.rx_length, bytes, static_cast<size_t>(n));
    link.rx_length += n;
}

// The receive side of one long-frame answer: bytes count from the first start 68 L L 68 on.
// The last three bytes of a chunk are kept, so a start split across two reads is still seen.
struct FrameHunt {
    bool started = false;
    uint8_t carry[3] = {};
    int carry_length = 0;

    void take(LinkContext& link, const uint8_t* bytes, int count) {
        for (int at = 0; at < count; at += kSerialReadSize) {
            int piece = count - at < kSerialReadSize ? count - at : kSerialReadSize;
            take_piece(link, bytes + at, piece);
        }
    }

private:
    void take_piece(LinkContext& link, const uint8_t* chunk, int count) {
        if (started) {
            append_rx(link, chunk, count);
            return;
        }
        uint8_t joined[3 + kSerialReadSize];
        std::memcpy(joined, carry, static_cast<size_t>(carry_length));
        std::memcpy(joined + carry_length, chunk, static_cast<size_t>(count));
        int total = carry_length + count;
        for (int i = 0; i + 3 < total; ++i) {
            if (joined[i] == 0x68 && joined[i + 3] == 0x68 && joined[i + 1] == joined[i + 2]) {
                started = true;
                append_rx(link, joined + i, total - i);
                return;
            }
        }
        carry_length = total < 3 ? total : 3;
        std::memcpy(carry, joined + total - carry_length, static_cast<size_t>(carry_length));
    }
};

// A level converter that echoes the master's bytes puts them in front of the answer. Received
// bytes that begin with exactly the telegrams sent are dropped; bytes that only start like
// them are held until they differ or the line goes quiet, then passed on unchanged. No slave
// answers with the master's own telegram, so this never drops an answer.
class EchoFilter {
public:
    // The telegrams sent since the last read, the one just sent last. The echo is either of
    // all of them or, when the earlier ones were lost, of the last one alone.
    EchoFilter(const uint8_t* unread, int unread_length, const uint8_t* sent, int sent_length) {
        std::memcpy(expected_, unread, static_cast<size_t>(unread_length));
        std::memcpy(expected_ + unread_length, sent, static_cast<size_t>(sent_length));
        all_length_ = unread_length + sent_length;
        last_from_ = unread_length;
        alive_all_ = all_length_ > 0;
        alive_last_ = unread_length > 0 && sent_length > 0;
        decided_ = !alive_all_;
    }

    // Passes the bytes of a chunk that are not echo to out (room: held bytes plus the chunk).
    int take(const uint8_t* chunk, int count, uint8_t* out) {
        int passed = 0;
        for (int i = 0; i < count; ++i) {
            if (decided_) {
                out[passed++] = chunk[i];
                continue;
            }
            match(chunk[i]);
            held_[held_length_++] = chunk[i];
            if (!alive_all_ && !alive_last_) {
                passed += pass_held(out + passed);
            } else if (alive_all_ && held_length_ == all_length_) {
                drop_held();
            } else if (alive_last_ && held_length_ == all_length_ - last_from_ && !alive_all_) {
                drop_held();
            }
        }
        return passed;
    }

    // The line went quiet: held bytes are an echo only if they are the whole last telegram.
    int release(uint8_t* out) {
        if (decided_ || held_length_ == 0) return 0;
        if (alive_last_ && held_length_ == all_length_ - last_from_) {
            drop_held();
            return 0;
        }
        return pass_held(out);
    }

    bool holding() const { return !decided_ && held_length_ > 0; }
    bool dropped() const { return dropped_bytes_ > 0; }
    int dropped_bytes() const { return dropped_bytes_; }

private:
    void match(uint8_t byte) {
        int at = held_length_;
        alive_all_ = alive_all_ && at < all_length_ && expected_[at] == byte;
        alive_last_ = alive_last_ && last_from_ + at < all_length_ && expected_[last_from_ + at] == byte;
    }
    int pass_held(uint8_t* out) {
        std::memcpy(out, held_, static_cast<size_t>(held_length_));
        decided_ = true;
        return held_length_;
    }
    void drop_held() {
        debug_format("RX: echo of %d bytes dropped\n", held_length_);
        decided_ = true;
        dropped_bytes_ = held_length_;
    }

    uint8_t expected_[2 * kFrameBufferSize];
    uint8_t held_[2 * kFrameBufferSize];
    int all_length_ = 0;
    int last_from_ = 0;
    int held_length_ = 0;
    bool alive_all_ = false;
    bool alive_last_ = false;
    bool decided_ = true;
    int dropped_bytes_ = 0;
};

}  // namespace

int answer_form_length(const LinkContext& link) {
    if (link.rx_length < 1) return 0;
    if (link.rx[0] == kAck) return 1;
    if (link.rx[0] == 0x10) return 5;
    if (link.rx_length >= 4 && link.rx[0] == 0x68 && link.rx[3] == 0x68 && link.rx[1] == link.rx[2]) {
        return link.rx[1] + 6;
    }
    return 0;
}

namespace {

// The answer is exactly one frame, complete by its form, with its checksum and stop byte.
bool one_whole_frame(const LinkContext& link) {
    const int form = answer_form_length(link);
    if (form == 0 || link.rx_length != form) return false;
    if (form == 1) return true;
    return frame_checksum(link.rx, form) == link.rx[form - 2] && link.rx[form - 1] == 0x16;
}

// The echo filter in front of the answer rules of the link's answer mode.
class Receiver {
public:
    Receiver(LinkContext& link)
        : link_(link),
          want_frame_(link.answer_mode == long_frame),
          echo_(link.unread_echo, link.unread_echo_length, link.tx, link.tx_length) {}

    // The chunk's bytes after echo removal; returns how many went to the answer rules.
    int take(const uint8_t* chunk, int count) {
        received_ += count;
        uint8_t passed[2 * kFrameBufferSize + kSerialReadSize];
        return feed(passed, echo_.take(chunk, count, passed));
    }
    // The line is quiet: bytes held as a possible echo go to the answer rules after all.
    int release() {
        uint8_t passed[2 * kFrameBufferSize];
        return feed(passed, echo_.release(passed));
    }

    bool want_frame() const { return want_frame_; }
    // Standard rule: a quiet read ends the attempts once the answer has its bytes.
    bool answer_in() const {
        if (want_frame_) return hunt_.started && rx_at(link_, link_.rx_length - 1) == 0x16;
        return link_.rx_length > 0;
    }
    bool complete() const {
        int form = answer_form_length(link_);
        return form > 0 && link_.rx_length >= form;
    }
    // Some byte other than a dropped echo has come, or is held as a possible one.
    bool answering() const { return answer_bytes_ > 0 || echo_.holding(); }
    // Once released: every byte received is either passed on or a dropped echo.
    int answer_bytes() const { return answer_bytes_; }
    int echo_bytes() const { return received_ - answer_bytes_; }

private:
    int feed(const uint8_t* bytes, int count) {
        if (count <= 0) return 0;
        answer_bytes_ += count;
        if (want_frame_) {
            hunt_.take(link_, bytes, count);
        } else {
            append_rx(link_, bytes, count);
        }
        return count;
    }

    LinkContext& link_;
    bool want_frame_;
    EchoFilter echo_;
    FrameHunt hunt_;
    int answer_bytes_ = 0;
    int received_ = 0;
};

// A slave's first answer byte ends at the latest 330 bit times + 50 ms and 11 bits after the request.
constexpr int kAnswerWindowBits = kAnswerStartLatestBits + kBitsPerByte;
constexpr int kGapBits = 33;
constexpr int kGapMs = 20;
constexpr int kTailBits = 22;  // two byte times after a complete long frame
// Past the window: a loaded machine sees the first byte a few milliseconds after it came.
constexpr int kAnswerAllowanceMs = 10;
constexpr int kFlushReads = 64;  // a line that never stops talking still lets the request go
// Over a network a gateway may hold back the rest of an answer after its first piece: Nagle's
// algorithm waits for the acknowledgement of the first, which a receiver delays by 40 ms.
constexpr int kNetworkPauseMs = 50;

int wire_time_ms(const LinkContext& link, int bytes) { return ::wire_time_ms(bytes, link.baud_rate); }
int extra_wait(const LinkContext& link) {
    int extra = link.extra_wait_ms;
    return extra < 0 ? 0 : extra > kExtraWaitMaxMs ? kExtraWaitMaxMs : extra;
}
// A gateway's round trip, 0 on the bus's own line: the answer comes that much later.
int round_trip_ms(const LinkContext& link) {
    int round_trip = serial_network_round_trip_ms(link.port);
    return round_trip < 0 ? 0 : round_trip;
}
// The pause between two bytes that ends an answer. The gap of 33 bit times + 20 ms holds for
// the bus; a gateway adds the network's own pauses between the pieces it forwards.
int bus_gap_ms(const LinkContext& link) { return ::bus_gap_ms(link.baud_rate); }
int gap_ms(const LinkContext& link) {
    int gap = bus_gap_ms(link);
    if (serial_network_round_trip_ms(link.port) >= 0) gap += round_trip_ms(link) + kNetworkPauseMs;
    return gap;
}
// The pause after a byte that ends an answer not yet complete. Over a network the end of a
// frame is known from its length field: a gateway may hold back as many bytes as are still
// missing and forward them at once, so their time on the wire is added.
int answer_pause_ms(const LinkContext& link) {
    int pause = gap_ms(link);
    const int form = answer_form_length(link);
    if (serial_network_round_trip_ms(link.port) >= 0 && form > link.rx_length) pause += wire_time_ms(link, form - link.rx_length);
    return pause;
}
// From the start of the request (of request_bytes) to the last moment its answer's first byte
// may arrive; the bits rounded up once, not each part.
int answer_window_ms(const LinkContext& link, int request_bytes) {
    return ::answer_window_ms(link.baud_rate, request_bytes) + round_trip_ms(link) + extra_wait(link);
}

// The longest a line may go on talking after an unsettled exchange: a late answer of the
// longest frame, started at the end of the window.
int quiet_bound_ms(const LinkContext& link) {
    return answer_window_ms(link, 0) + wire_time_ms(link, kMaxFrameLength) + gap_ms(link);
}

// After an exchange without one whole answer, a late answer or the rest of a cut one may still
// come and would be taken for the next one: wait for a gap with nothing received, dropping
// what comes meanwhile.
void wait_for_quiet_line(LinkContext& link) {
    const int64_t start = monotonic_ms();
    const int64_t deadline = start + quiet_bound_ms(link);
    int64_t last_byte_at = start;
    int dropped = 0;
    for (;;) {
        uint8_t chunk[kSerialReadSize];
        int count = 0;
        bool read_ok = serial_read(link.port, chunk, &count);
        int64_t now = monotonic_ms();
        if (count > 0) {
            dropped += count;
            last_byte_at = now;
        }
        if (!read_ok || now - last_byte_at > gap_ms(link)) break;
        if (now >= deadline) {
            debug_format("RX: the line did not go quiet within %d ms", static_cast<int>(now - start));
            link.fault = LineFault::not_quiet;
            break;
        }
        sleep_ms(kFastPollMs);
    }
    if (dropped > 0) debug_format("RX: %d bytes after the last exchange dropped before the request\n", dropped);
    link.trace.late_bytes += dropped;
}

// Fast mode: what waits on the line before a request came after its exchange had ended, and
// must not start this answer. The echo of telegrams sent without reading is dropped as echo;
// anything else is a late answer or noise, and true: more of it may follow.
bool catch_late_bytes(LinkContext& link) {
    EchoFilter echo(link.unread_echo, link.unread_echo_length, link.tx, 0);
    int late = 0;
    for (int i = 0; i < kFlushReads; ++i) {
        uint8_t chunk[kSerialReadSize];
        int count = 0;
        if (!serial_read(link.port, chunk, &count) || count == 0) break;
        uint8_t passed[2 * kFrameBufferSize + kSerialReadSize];
        late += echo.take(chunk, count, passed);
    }
    uint8_t held[2 * kFrameBufferSize];
    if (echo.holding()) late += echo.release(held);
    link.trace.echo_bytes += echo.dropped_bytes();
    // An echo still on its way is dropped in front of the answer.
    if (echo.dropped() || late > 0) link.unread_echo_length = 0;
    if (late == 0) return false;
    debug_format("RX: %d late bytes flushed\n", late);
    ++link.late_arrivals;
    link.trace.late_bytes += late;
    return true;
}

// The standard waits: the settling delay, then up to ten reads T / 10 apart.
void receive_standard(LinkContext& link, Receiver& receiver) {
    int timeout = reply_timeout_ms(link.baud_rate, receiver.want_frame() ? kMaxFrameLength : 1);
    settling_delay(link.baud_rate);
    for (int attempts = kStandardReadAttempts;;) {
        debug_line(receiver.want_frame() ? "RX: ANSWER DATA" : "RX: ANSWER ACK");
        uint8_t chunk[kSerialReadSize];
        int count = 0;
        if (!serial_read(link.port, chunk, &count)) count = 0;
        int passed = receiver.take(chunk, count);
        if (count == 0) passed += receiver.release();
        if ((passed == 0 && receiver.answer_in()) || --attempts == 0) break;
        sleep_ms(timeout / 10);
    }
    receiver.release();
}

// EN 13757-2's least waits: the request's wire time, the answer window for the first byte
// then until the answer is complete by its own form or the bytes stop for a gap. True when it
// ended on such a gap: the line is quiet already.
bool receive_fast(LinkContext& link, Receiver& receiver, int64_t sent_at) {
    sleep_ms(wire_time_ms(link, link.tx_length));
    const int64_t wire_end = monotonic_ms();
    const int64_t first_byte_deadline = sent_at + answer_window_ms(link, link.tx_length);
    // Bounds a line that keeps sending bytes that never complete an answer.
    const int64_t last_deadline = first_byte_deadline + wire_time_ms(link, kFrameBufferSize) + gap_ms(link);
    int64_t last_byte_at = wire_end;
    int64_t first_answer_at = -1;
    int64_t complete_at = -1;
    int complete_length = 0;
    bool quiet = false;
    for (;;) {
        uint8_t chunk[kSerialReadSize];
        int count = 0;
        bool read_ok = serial_read(link.port, chunk, &count);
        int64_t now = monotonic_ms();
        if (count > 0) last_byte_at = now;
        if (receiver.take(chunk, count) > 0 && first_answer_at < 0) first_answer_at = now;
        if (!read_ok || now >= last_deadline) break;
        if (receiver.complete()) {
            // An E5 is whole at once. After a long frame, bytes that still come are the
            // longer answer of a second slave: taken, so that the frame fails its check and
            // the tail cannot start the next answer.
            if (!receiver.want_frame()) break;
            if (complete_at < 0) {
                complete_at = now;
                complete_length = answer_form_length(link);
            }
            bool tail = link.rx_length > complete_length;
            quiet = tail && now - last_byte_at > gap_ms(link);
            if (quiet || (!tail && now - complete_at >= frame_tail_ms(link.baud_rate))) break;
        } else if (receiver.answering() ? now - last_byte_at > answer_pause_ms(link) : now >= first_byte_deadline) {
            quiet = receiver.answering();
            break;
        }
        sleep_ms(kFastPollMs);
    }
    if (receiver.release() > 0 && first_answer_at < 0) first_answer_at = last_byte_at;
    link.trace.first_byte_ms = first_answer_at < 0 ? -1 : static_cast<int32_t>(first_answer_at - wire_end);
    if (first_answer_at < 0) {
        debug_format("timing fast: no answer after %d ms", static_cast<int>(monotonic_ms() - sent_at));
    } else {
        debug_format("timing fast: first byte after %d ms, %d bytes", static_cast<int>(first_answer_at - sent_at),
                     link.rx_length);
    }
    return quiet;
}

// Colliding devices spoil a few exchanges in a row (a selection and two reads per level); a
// line whose every exchange brings bytes that are no answer carries noise, or devices at
// another rate, even when it pauses between its bytes.
constexpr int kGarbledInRowMax = 32;

void note_garbled(LinkContext& link, bool garbled) {
    link.garbled_in_row = garbled ? link.garbled_in_row + 1 : 0;
    if (link.garbled_in_row < kGarbledInRowMax || link.fault != LineFault::none) return;
    debug_format("RX: %d exchanges in a row brought bytes that are no answer", link.garbled_in_row);
    link.fault = LineFault::not_quiet;
}

void note_line_lost(LinkContext& link) {
    if (link.fault == LineFault::none && serial_line_lost(link.port)) link.fault = LineFault::lost;
}

// Telegrams that read nothing leave their echo for the next read (fast mode: for the look at
// the line before the next request).
void keep_unread_echo(LinkContext& link) {
    if (link.unread_echo_length + link.tx_length > kFrameBufferSize) link.unread_echo_length = 0;
    std::memcpy(link.unread_echo + link.unread_echo_length, link.tx, static_cast<size_t>(link.tx_length));
    link.unread_echo_length += link.tx_length;
}

}  // namespace

int bit_time_ms(int bits, int baud_rate) {
    const int rate = baud_rate > 0 ? baud_rate : kBaudRates[0];
    return static_cast<int>((static_cast<int64_t>(bits) * 1000 + rate - 1) / rate);
}

int wire_time_ms(int bytes, int baud_rate) { return bit_time_ms(kBitsPerByte * bytes, baud_rate); }

int answer_window_ms(int baud_rate, int request_bytes) {
    return bit_time_ms(kBitsPerByte * request_bytes + kAnswerWindowBits, baud_rate) + kAnswerStartLatestMs +
           kAnswerAllowanceMs;
}

int answer_window_ms(int baud_rate) { return answer_window_ms(baud_rate, 0); }

int bus_gap_ms(int baud_rate) { return bit_time_ms(kGapBits, baud_rate) + kGapMs; }

int frame_tail_ms(int baud_rate) { return bit_time_ms(kTailBits, baud_rate); }

int settling_ms(int baud_rate) { return timing_band(baud_rate).settling_ms; }

int reply_timeout_ms(int baud_rate, int answer_length) {
    const TimingBand& band = timing_band(baud_rate);
    int timeout = answer_length * band.per_byte_tenths / 10 + band.constant_ms;
    debug_format("timeout = %d ms\n", timeout);
    return timeout;
}

void settling_delay(int baud_rate) { sleep_ms(settling_ms(baud_rate)); }

void log_hex(const uint8_t* bytes, int count) {
    char line[3 * kFrameBufferSize + 1];
    int used = 0;
    for (int i = 0; i < count && used + 3 < static_cast<int>(sizeof line); ++i) {
        static constexpr char kDigits[] = "0123456789ABCDEF";
        line[used++] = kDigits[bytes[i] >> 4];
        line[used++] = kDigits[bytes[i] & 0x0F];
        line[used++] = ' ';
    }
    line[used] = '\0';
    debug_line(line);
}

LineOutcome transact(LinkContext& link) {
    std::memset(link.rx, 0, sizeof link.rx);
    link.rx_length = 0;
    link.trace = ExchangeTrace{0, link.unsettled || link.unanswered, 0, 0, -1};
    const bool fast = link.timing == TimingMode::fast;
    if (link.tx_length < 0 || link.tx_length > kFrameBufferSize) link.tx_length = 0;
    // Bytes waiting now came after their exchange: whatever they are, the rest of them must
    // pass before the request goes.
    if (link.unsettled || (fast && catch_late_bytes(link))) {
        wait_for_quiet_line(link);
        link.unsettled = false;
    }
    note_line_lost(link);
    if (link.fault != LineFault::none) {
        debug_line("TX: nothing sent, the line is unusable");
        link.line_outcome = LineOutcome::write_failed;
        return exchange_done(link);
    }

    const int64_t sent_at = monotonic_ms();
    if (!serial_write(link.port, link.tx, link.tx_length)) {
        // Nothing went out, so nothing can answer: no wait, and no echo to expect.
        debug_format("TX: the write failed, no answer awaited\n");
        link.unread_echo_length = 0;
        note_line_lost(link);
        link.line_outcome = LineOutcome::write_failed;
        return exchange_done(link);
    }
    link.line_outcome = LineOutcome::sent;
    debug_format("TX: %d Bytes written\n", link.tx_length);
    log_hex(link.tx, link.tx_length);
    append_raw_line("TX:  ", link.tx, link.tx_length);

    if (link.answer_mode == send_only) {
        if (fast) {
            // The echo is back one round trip after the request's end; what comes later is
            // caught before the next request.
            sleep_ms(wire_time_ms(link, link.tx_length) + round_trip_ms(link) + bus_gap_ms(link));
        } else {
            settling_delay(link.baud_rate);
        }
        keep_unread_echo(link);
        note_line_lost(link);
        return exchange_done(link);
    }
    Receiver receiver(link);
    link.unread_echo_length = 0;
    bool ended_quiet = false;
    if (fast) {
        ended_quiet = receive_fast(link, receiver, sent_at);
    } else {
        receive_standard(link, receiver);
    }

    // After a window in which nothing came, or bytes that ended in a gap of silence, the line
    // is as quiet as a wait would make it; in the standard timing, whose reads are few and
    // far apart, more may yet come.
    const bool garbled = receiver.answering() && !one_whole_frame(link);
    link.unsettled = fast ? garbled && !ended_quiet : !one_whole_frame(link);
    link.unanswered = !one_whole_frame(link);
    note_garbled(link, garbled);
    note_line_lost(link);
    debug_format("RX: %d Bytes readed from MBus", link.rx_length);
    if (link.rx_length > 0) log_hex(link.rx, link.rx_length);
    append_raw_line("RX:  ", link.rx, link.rx_length);
    link.trace.answer_bytes = receiver.answer_bytes();
    link.trace.echo_bytes += receiver.echo_bytes();
    return exchange_done(link);
}

const char* line_fault_text(LineFault fault, SerialHandle port) {
    switch (fault) {
        case LineFault::none: return nullptr;
        case LineFault::lost: {
            const char* cause = serial_line_lost_cause(port);
            return cause ? cause : "the line is gone";
        }
        case LineFault::not_quiet: return "the line does not go quiet: noise, or another rate?";
    }
    return nullptr;
}

AnswerKind classify_answer(const LinkContext& link) {
    if (link.rx_length == 0) return no_answer;
    if (link.rx_length == 1 && link.rx[0] == kAck) return acknowledged;
    return other_answer;
}

namespace {

struct Ud2CheckLine {
    Ud2Check check;
    const char* line;
};
constexpr Ud2CheckLine kUd2CheckLines[] = {
    {ud2_nothing_received, "CHECK_UD2: MBus-Telegram dont received"},
    {ud2_header, "CHECK_UD2: Error in header\n"},
    {ud2_checksum, "CHECK_UD2: Error in check sum\n"},
    {ud2_end_byte, "CHECK_UD2: Error in end-byte (0x16)\n"},
    {ud2_length, "CHECK_UD2: Error in telegram length\n"},
    {ud2_too_short, "CHECK_UD2: Telegram too short for the data header\n"},
};
constexpr const char* kUd2Summary = "CHECK_UD2: MBus-Telegram received with errors";

// RSP_UD; a slave with alarm data sets ACD (0x20), one with a full buffer DFC (0x10).
constexpr uint8_t kRspUd = 0x08;
constexpr uint8_t kRspUdFlags = 0x30;
constexpr uint8_t kCiVariableData = 0x72;
constexpr uint8_t kCiApplicationError = 0x70;

bool header_holds(const LinkContext& link, uint8_t ci) {
    return rx_at(link, 0) == 0x68 && rx_at(link, 1) == rx_at(link, 2) && rx_at(link, 3) == 0x68 &&
           (rx_at(link, 4) & ~kRspUdFlags) == kRspUd && rx_at(link, 6) == ci;
}

// The variable-data answers beside the long header, with the shortest L that holds their data
// header (C, A, CI and its fields): the short header (access number, status, signature) and none.
struct DataCi {
    uint8_t ci;
    int shortest_l;
};
constexpr DataCi kOtherDataCis[] = {{0x7A, 7}, {0x78, 3}};

}  // namespace

Ud2Faults ud2_faults(const LinkContext& link, DataHeaders accepted) {
    int shortest_l = kHeaderLField;
    bool header_ok = header_holds(link, kCiVariableData);
    for (const DataCi& other : kOtherDataCis) {
        if (accepted == DataHeaders::any && !header_ok && header_holds(link, other.ci)) {
            header_ok = true;
            shortest_l = other.shortest_l;
        }
    }
    Ud2Faults faults;
    if (link.rx_length == 0) {
        faults.bits = ud2_nothing_received;
        return faults;
    }
    int n = link.rx_length;
    if (!header_ok) faults.bits |= ud2_header;
    unsigned sum = 0;
    for (int i = 4; i <= n - 3; ++i) sum += rx_at(link, i);
    if (static_cast<uint8_t>(sum) != rx_at(link, n - 2)) faults.bits |= ud2_checksum;
    if (rx_at(link, n - 1) != 0x16) faults.bits |= ud2_end_byte;
    // Every L up to 255 is a valid long frame of L + 6 bytes, up to 261.
    const int l_field = rx_at(link, 1);
    if (n != l_field + 6) {
        faults.bits |= ud2_length;
    } else if (l_field < shortest_l && !faults.has(ud2_header)) {
        // A variable-data answer without room for its data header; other answers (an
        // application error) are told apart by their header.
        faults.bits |= ud2_too_short;
    }
    return faults;
}

bool is_application_error_answer(const LinkContext& link) {
    return ud2_faults(link).bits == ud2_header && header_holds(link, kCiApplicationError);
}

int ud2_fault_lines(Ud2Faults faults, const char* lines[kUd2LinesMax]) {
    int count = 0;
    for (const Ud2CheckLine& entry : kUd2CheckLines) {
        if (faults.has(entry.check)) lines[count++] = entry.line;
    }
    if (!faults.ok() && !faults.has(ud2_nothing_received)) lines[count++] = kUd2Summary;
    return count;
}

Ud2Faults check_ud2(const LinkContext& link, DataHeaders accepted) {
    Ud2Faults faults = ud2_faults(link, accepted);
    const char* lines[kUd2LinesMax];
    int count = ud2_fault_lines(faults, lines);
    for (int i = 0; i < count; ++i) debug_line(lines[i]);
    return faults;
}
