#include "mbus/link/exchange_watch.h"

#include "mbus/link/transact.h"

namespace {

// One watch per thread: each line's worker counts its own exchanges.
thread_local const ExchangeWatch* t_watch = nullptr;

int32_t request_address(const LinkContext& link) {
    if (link.tx_length >= 5 && link.tx[0] == 0x10) return link.tx[2];
    if (link.tx_length >= 9 && link.tx[0] == 0x68) return link.tx[5];
    return -1;
}

// An acknowledgement is whole as it is; a frame has its checksum and end byte.
bool frame_sound(const LinkContext& link, int length) {
    if (length == 1) return true;
    return link.rx[length - 2] == frame_checksum(link.rx, length) && link.rx[length - 1] == 0x16;
}

ExchangeResult classify(const LinkContext& link) {
    if (link.line_outcome == LineOutcome::write_failed) {
        return link.fault == LineFault::not_quiet ? ExchangeResult::garbled : ExchangeResult::line_lost;
    }
    if (link.answer_mode == send_only) return ExchangeResult::not_awaited;
    if (link.rx_length == 0) return link.trace.answer_bytes > 0 ? ExchangeResult::garbled : ExchangeResult::silent;
    const int length = answer_form_length(link);
    if (length == 0) return ExchangeResult::garbled;
    if (link.rx_length > length) return ExchangeResult::collision;
    if (link.rx_length < length) return ExchangeResult::failed_check;
    if (link.answer_mode == single_character && link.rx[0] != kAck) return ExchangeResult::garbled;
    return frame_sound(link, length) ? ExchangeResult::answered : ExchangeResult::failed_check;
}

}  // namespace

Exchange describe_exchange(const LinkContext& link) {
    Exchange e{};
    e.address = request_address(link);
    e.request_length = link.tx_length;
    e.baud = link.baud_rate;
    e.long_answer = link.answer_mode == long_frame;
    e.result = classify(link);
    e.answer_length = link.rx_length;
    e.first_byte_ms = link.trace.first_byte_ms;
    e.first_byte_bits = e.first_byte_ms < 0 || link.baud_rate <= 0
                            ? -1
                            : static_cast<int32_t>(static_cast<int64_t>(e.first_byte_ms) * link.baud_rate / 1000);
    e.late_bytes = link.trace.late_bytes;
    e.late_after_unsettled = link.trace.after_unsettled;
    e.echo_bytes = link.trace.echo_bytes;
    return e;
}

const ExchangeWatch* watch_exchanges(const ExchangeWatch* watch) {
    const ExchangeWatch* before = t_watch;
    t_watch = watch;
    return before;
}

LineOutcome exchange_done(const LinkContext& link) {
    if (t_watch && t_watch->exchange) t_watch->exchange(t_watch->context, describe_exchange(link));
    return link.line_outcome;
}
