// The receive loop of a transaction and check_ud2, fed from a line that delivers the input in
// chunks: the first byte of every chunk says how long it is, the mode comes from the first
// input byte.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "mbus/link/transact.h"
#include "platform/clock.h"
#include "platform/debug.h"

namespace {

struct ChunkedLine {
    const uint8_t* data;
    size_t size;
    size_t at;
};

int write_op(void*, const uint8_t*, int count) { return count; }

int read_op(void* context, uint8_t* buffer, int capacity) {
    auto* line = static_cast<ChunkedLine*>(context);
    if (line->at >= line->size) return 0;
    size_t want = line->data[line->at++] % 80;  // 0: an empty read between chunks
    size_t left = line->size - line->at;
    size_t n = want < left ? want : left;
    if (n > static_cast<size_t>(capacity)) n = static_cast<size_t>(capacity);
    std::memcpy(buffer, line->data + line->at, n);
    line->at += n;
    return static_cast<int>(n);
}

int64_t no_time(void*) { return 0; }
void no_sleep(void*, int) {}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const ClockHooks clock = {no_time, no_sleep, nullptr};
    static const SerialLineOps ops = {write_op, read_op, nullptr};
    set_clock_hooks(&clock);
    debug_set_enabled(false);
    if (size == 0) return 0;

    ChunkedLine line{data, size, 1};
    static LinkContext link;
    link = LinkContext{};
    link.port = serial_attach(&ops, &line);
    link.baud_rate = 2400;
    if (data[0] & 1) build_req_ud2(link, 253, 1); else build_snd_nke(link, 254);
    transact(link);
    if (link.rx_length < 0 || link.rx_length > kFrameBufferSize) __builtin_trap();
    classify_answer(link);
    // A sound RSP_UD holds its data header (L >= 15) and is at most 261 bytes long (L = 255).
    if (check_ud2(link).ok() && (link.rx_length < 21 || link.rx_length > 261)) __builtin_trap();
    serial_close(link.port);
    return 0;
}
