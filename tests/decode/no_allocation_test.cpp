// The decode path allocates nothing: counted by replacing the global allocation functions in
// this test program.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "decode_fixture.h"

namespace {
// Both counters are constant-initialised, so they are valid even if operator new runs before main.
std::atomic<bool> counting{false};
std::atomic<int> allocations{0};
}  // namespace

// The replacements pair malloc with free themselves; g++ 12 sees only the inlined halves.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t size) {
    if (counting.load()) ++allocations;
    // malloc(0) may return null, which would look like a failure here, so at least one byte is
    // requested.
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
// Forwards to the single-object form, so an array allocation is counted once.
void* operator new[](std::size_t size) { return operator new(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

TEST(Decoder, AllocatesNothing) {
    // The built frame adds a unit given as text, manufacturer data, a 32-bit real (00 00 C0 3F is
    // 1.5) and a telegram end.
    const Bytes frames[] = {read_hex_file("heat_meter.hex"), read_hex_file("full_telegram.hex"),
                            rsp_ud_frame("0D 7C 03 78 78 78 03 61 62 63 02 7F 12 34 05 13 00 00 C0 3F 0F 01 02")};
    for (const Bytes& frame : frames) {
        ExactTelegram t(frame);
        HeaderTexts header;
        RecordSpan table[kRecordSpanCapacity];
        RecordRow row;
        int count = 0;
        allocations = 0;
        // Counting covers just the decode calls; the frame copy above and the GoogleTest checks
        // below may allocate.
        counting = true;
        decode_header(t.data(), t.length(), header);
        split_records(t.data(), t.length(), table, kRecordSpanCapacity, count);
        for (int k = 0; k < count; ++k) {
            decode_record(k, table, t.data(), t.length(), &row.description, &row.unit, &row.value, &row.record_info);
        }
        counting = false;
        // Shows that the loop really decoded records, since an empty split would also allocate
        // nothing.
        EXPECT_GT(count, 2);
        EXPECT_EQ(0, allocations.load());
    }
}

}  // namespace
