#include "platform/clock.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace {
std::atomic<const ClockHooks*> g_hooks{nullptr};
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

void set_clock_hooks(const ClockHooks* hooks) { g_hooks.store(hooks); }
