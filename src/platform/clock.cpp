#include "platform/clock.h"

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/clock_internal.h"

namespace {
std::atomic<const ClockHooks*> g_hooks{nullptr};
std::atomic<int> g_fine_timing{0};
}

int64_t monotonic_ms() {
    if (const ClockHooks* h = g_hooks.load()) return h->now_ms(h->context);
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

void sleep_ms(int ms) {
    if (const ClockHooks* h = g_hooks.load()) {
        h->sleep_ms(h->context, ms);
        return;
    }
    if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void begin_fine_timing() {
    ++g_fine_timing;
    system_fine_timer(true);
}

void end_fine_timing() {
    if (g_fine_timing.load() <= 0) return;
    --g_fine_timing;
    system_fine_timer(false);
}

bool fine_timing_active() { return g_fine_timing.load() > 0; }

void set_clock_hooks(const ClockHooks* hooks) { g_hooks.store(hooks); }
