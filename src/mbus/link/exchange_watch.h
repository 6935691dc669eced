#pragma once
// A watch over the exchanges of the calling thread: after every transact, what the link saw,
// classified once, for whoever counts the line's health. Without a watch nothing is computed.
#include <cstdint>

#include "mbus/link/frame.h"

// What became of one request, one value per exchange.
enum class ExchangeResult : int32_t {
    not_awaited,   // sent, no answer asked for
    answered,      // one whole answer that passes its frame's check
    silent,        // nothing but, perhaps, an echo
    failed_check,  // a frame of its own length whose checksum or end byte is wrong, or one cut short
    collision,     // more than one answer: bytes after a whole frame, or an acknowledgement with more
    garbled,       // bytes that never made a frame: noise, or a device at another rate
    line_lost,     // nothing went out: the line is gone or unusable
};

struct Exchange {
    int32_t address;  // the request's A field; -1 for a frame without one
    int32_t request_length;
    int32_t baud;
    bool long_answer;     // a data telegram was asked for, not an acknowledgement
    ExchangeResult result;
    int32_t answer_length;
    int32_t first_byte_ms;    // -1: not measured (no answer, or standard timing)
    int32_t first_byte_bits;  // the same in bit times at the link's rate
    int32_t late_bytes;       // came before the request: the last exchange's late answer, or noise
    bool late_after_unsettled;
    int32_t echo_bytes;
};

// The classification of the last transact on link; pure.
Exchange describe_exchange(const LinkContext& link);

struct ExchangeWatch {
    void (*exchange)(void* context, const Exchange& exchange) = nullptr;
    void* context = nullptr;
};
// Sets the calling thread's watch (nullptr: none) and returns the one it replaces, for the
// caller to put back when it is done.
const ExchangeWatch* watch_exchanges(const ExchangeWatch* watch);
// Called by transact at the end of every exchange; returns link.line_outcome.
LineOutcome exchange_done(const LinkContext& link);
