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
// Fine timer resolution while a command runs: Windows rounds every sleep up to its timer tick
// (15.6 ms unless a program asks for 1 ms), which would stretch the pauses between read
// attempts. Calls nest; elsewhere they only count.
void begin_fine_timing();
void end_fine_timing();
bool fine_timing_active();
// nullptr restores the system clock. The hooks must outlive their installation.
void set_clock_hooks(const ClockHooks* hooks);
