#pragma once
// Monotonic time and sleeping, replaceable by a virtual clock in tests.
#include <cstdint>

struct ClockHooks {
    int64_t (*now_ms)(void* context);
    void (*sleep_ms)(void* context, int ms);
    void* context;
};

int64_t monotonic_ms();
void sleep_ms(int ms);
// nullptr restores the system clock. The hooks must outlive their installation.
void set_clock_hooks(const ClockHooks* hooks);
