#pragma once
// The eight bus rates in the order of the baud-rate switch's CI codes 0xB8..0xBF, which is
// also the order of the rate lists.

inline constexpr int kBaudRates[] = {300, 600, 1200, 2400, 4800, 9600, 19200, 38400};
inline constexpr int kBaudRateCount = 8;

// Index of a rate in kBaudRates, or -1.
inline int baud_rate_index(int baud_rate) {
    for (int i = 0; i < kBaudRateCount; ++i) {
        if (kBaudRates[i] == baud_rate) return i;
    }
    return -1;
}
