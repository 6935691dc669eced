#pragma once
// The one telegram area of the master, frame formats, checksum and short-frame builders.
#include <cstdint>

#include "serial/serial_port.h"

enum AnswerMode : int32_t { send_only = 0, single_character = 1, long_frame = 2 };
enum AnswerKind : int32_t { no_answer = 0, acknowledged = 1, other_answer = -1 };
// How a transaction waits: standard, the settling delay and paced reads; fast, the least time
// EN 13757-2 allows (wire time, answer window, gap between bytes).
enum class TimingMode : int32_t { standard = 0, fast = 1 };
inline constexpr int kExtraWaitMaxMs = 5000;
// What the line did with the last request: took it, or refused the write (then no answer
// was awaited and nothing was received).
enum class LineOutcome : int32_t { sent = 0, write_failed = 1 };
// Why the link stopped exchanging: the line is gone (a dropped gateway, an unplugged adapter),
// or it never went quiet before a request (noise, or devices at another rate).
enum class LineFault : int32_t { none = 0, lost = 1, not_quiet = 2 };

// What the last transact saw on the line besides the answer, for the line's health
// (mbus/link/exchange_watch.h).
struct ExchangeTrace {
    int32_t late_bytes;    // dropped or flushed before the request went out
    bool after_unsettled;  // the exchange before had no whole answer: they may be its late answer
    int32_t echo_bytes;    // the master's own telegrams dropped before the request or in front of the answer
    int32_t answer_bytes;  // every other byte received
    int32_t first_byte_ms; // fast timing: after the request's last bit; -1 for none or standard timing
};

inline constexpr int kFrameBufferSize = 512;
// The longest frame of the link: a long frame with L = 255 (68 L L 68, L bytes, checksum, 16).
// Every store of a received telegram holds this many bytes.
inline constexpr int kMaxFrameLength = 255 + 6;
static_assert(kMaxFrameLength <= kFrameBufferSize, "a whole frame fits the telegram area");
inline constexpr uint8_t kAck = 0xE5;
inline constexpr int kAddressSelected = 253;
inline constexpr int kAddressPointToPoint = 254;
inline constexpr int kAddressBroadcast = 255;

struct LinkContext {
    SerialHandle port;
    int32_t baud_rate;
    int32_t answer_mode;
    uint8_t tx[kFrameBufferSize];
    int32_t tx_length;
    uint8_t rx[kFrameBufferSize];
    int32_t rx_length;
    TimingMode timing;
    int32_t extra_wait_ms;      // fast mode: added to the wait for the first answer byte
    // Telegrams sent without reading since the last read: a converter's echo of them may
    // still come in front of the next answer.
    uint8_t unread_echo[kFrameBufferSize];
    int32_t unread_echo_length;
    LineOutcome line_outcome;  // of the last transact
    // The last exchange brought bytes but not one whole answer (cut, failed, noise), or in the
    // standard timing none at all: more may still come, so the next request first waits for
    // a quiet line.
    bool unsettled;
    int32_t garbled_in_row;  // exchanges in a row that brought bytes but no whole answer
    // The last exchange that awaited an answer got no whole one, silence included: bytes
    // before the next request may be its late answer even where no quiet wait was due.
    bool unanswered;
    // Once set, transact sends nothing more; the command ends and names it.
    LineFault fault;
    // Fast timing: how often bytes were found waiting before a request (a late answer, noise):
    // dropped by the link, a sign of loss for the caller.
    int32_t late_arrivals;
    ExchangeTrace trace;  // of the last transact
};

// Sum of C..last data byte of a short (0x10) or long (0x68) frame; 0 for anything else.
uint8_t frame_checksum(const uint8_t* frame, int length);
void build_snd_nke(LinkContext& link, int address);
void build_req_ud2(LinkContext& link, int address, int fcb);
