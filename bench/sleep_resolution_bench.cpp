// How long sleep_ms(19) really takes, without and with the fine timer a command runs under.
// Windows rounds a sleep up to its timer tick (15.6 ms by default: 19 ms becomes about 31 ms);
// with the fine timer a tenth-of-a-time-out pause should stay under 25 ms.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "platform/clock.h"

namespace {

struct Spread {
    double min, median, max;
};

Spread measure(int ms, int count) {
    std::vector<double> took;
    for (int i = 0; i < count; ++i) {
        auto start = std::chrono::steady_clock::now();
        sleep_ms(ms);
        took.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(took.begin(), took.end());
    return {took.front(), took[took.size() / 2], took.back()};
}

}  // namespace

int main() {
    const int kPause = 19, kCount = 50;
    Spread coarse = measure(kPause, kCount);
    begin_fine_timing();
    Spread fine = measure(kPause, kCount);
    end_fine_timing();
    std::printf("sleep_ms(%d), %d times, in ms: min / median / max\n", kPause, kCount);
    std::printf("  default timer: %6.2f / %6.2f / %6.2f\n", coarse.min, coarse.median, coarse.max);
    std::printf("  fine timer:    %6.2f / %6.2f / %6.2f\n", fine.min, fine.median, fine.max);
    return fine.median < 25.0 ? 0 : 1;
}
