#include "mbus/link/transact.h"

#include <cstring>

#include "platform/clock.h"
#include "platform/debug.h"
#include "platform/hooks.h"

namespace {

constexpr int kReadAttempts = 10;
constexpr int kLongestFrame = 261;  // L = 255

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

    void take(LinkContext& link, const uint8_t* chunk, int count) {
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

}  // namespace

int reply_timeout_ms(int baud_rate, int answer_length) {
    const TimingBand& band = timing_band(baud_rate);
    int timeout = answer_length * band.per_byte_tenths / 10 + band.constant_ms;
    debug_format("timeout = %d ms\n", timeout);
    return timeout;
}

void settling_delay(int baud_rate) { sleep_ms(timing_band(baud_rate).settling_ms); }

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

void transact(LinkContext& link) {
    std::memset(link.rx, 0, sizeof link.rx);
    link.rx_length = 0;

    serial_write(link.port, link.tx, link.tx_length);
    debug_format("TX: %d Bytes written\n", link.tx_length);
    log_hex(link.tx, link.tx_length);
    append_raw_line("TX:  ", link.tx, link.tx_length);

    if (link.answer_mode == send_only) {
        settling_delay(link.baud_rate);
        return;
    }
    bool want_frame = link.answer_mode == long_frame;
    int timeout = reply_timeout_ms(link.baud_rate, want_frame ? kLongestFrame : 1);
    settling_delay(link.baud_rate);

    FrameHunt hunt;
    for (int attempts = kReadAttempts;;) {
        debug_line(want_frame ? "RX: ANSWER DATA" : "RX: ANSWER ACK");
        uint8_t chunk[kSerialReadSize];
        int count = 0;
        if (!serial_read(link.port, chunk, &count)) count = 0;
        bool done;
        if (want_frame) {
            hunt.take(link, chunk, count);
            done = count == 0 && hunt.started && rx_at(link, link.rx_length - 1) == 0x16;
        } else {
            append_rx(link, chunk, count);
            done = count == 0 && link.rx_length > 0;
        }
        if (done || --attempts == 0) break;
        sleep_ms(timeout / 10);
    }

    debug_format("RX: %d Bytes readed from MBus", link.rx_length);
    if (link.rx_length > 0) log_hex(link.rx, link.rx_length);
    append_raw_line("RX:  ", link.rx, link.rx_length);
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
};
constexpr const char* kUd2Summary = "CHECK_UD2: MBus-Telegram received with errors";

}  // namespace

Ud2Faults ud2_faults(const LinkContext& link) {
    Ud2Faults faults;
    if (link.rx_length == 0) {
        faults.bits = ud2_nothing_received;
        return faults;
    }
    int n = link.rx_length;
    if (rx_at(link, 0) != 0x68 || rx_at(link, 1) != rx_at(link, 2) || rx_at(link, 3) != 0x68 ||
        rx_at(link, 4) != 0x08 || rx_at(link, 6) != 0x72)
        faults.bits |= ud2_header;
    unsigned sum = 0;
    for (int i = 4; i <= n - 3; ++i) sum += rx_at(link, i);
    if (static_cast<uint8_t>(sum) != rx_at(link, n - 2)) faults.bits |= ud2_checksum;
    if (rx_at(link, n - 1) != 0x16) faults.bits |= ud2_end_byte;
    // For L >= 250 (frames of 256 bytes or more) L + 6 wraps below 12 and never matches: the
    // decoding takes frames of at most 255 bytes, so these are refused here.
    if (n != (rx_at(link, 1) + 6) % 256) faults.bits |= ud2_length;
    return faults;
}

int ud2_fault_lines(Ud2Faults faults, const char* lines[kUd2LinesMax]) {
    int count = 0;
    for (const Ud2CheckLine& entry : kUd2CheckLines) {
        if (faults.has(entry.check)) lines[count++] = entry.line;
    }
    if (!faults.ok() && !faults.has(ud2_nothing_received)) lines[count++] = kUd2Summary;
    return count;
}

Ud2Faults check_ud2(const LinkContext& link) {
    Ud2Faults faults = ud2_faults(link);
    const char* lines[kUd2LinesMax];
    int count = ud2_fault_lines(faults, lines);
    for (int i = 0; i < count; ++i) debug_line(lines[i]);
    return faults;
}
