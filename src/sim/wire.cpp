// The line itself: what several answers look like when they meet on the bus, and when bytes
// arrive at line speed.
#include <algorithm>

#include "sim/sim_internal.h"

namespace {

// The tool reads an answer in up to ten reads after a settling delay; the pause between reads
// is a tenth of its reply time-out n * mul / 10 + add (n = 1 for E5, 261 for a long frame).
struct MasterTiming {
    int baud;
    int settling_ms;
    int mul;
    int add;
};
constexpr MasterTiming kMasterTiming[] = {
    {300, 1000, 366, 1150},  {600, 1000, 366, 1150}, {1200, 1000, 366, 1150}, {2400, 1000, 46, 187},
    {4800, 1000, 46, 187},   {9600, 500, 12, 85},    {19200, 500, 12, 85},    {38400, 500, 12, 85},
};

const MasterTiming& master_timing(int baud) {
    for (const MasterTiming& row : kMasterTiming) {
        if (row.baud == baud) return row;
    }
    return kMasterTiming[0];
}

constexpr int kBitsPerByte = 11;  // start, 8 data, parity, stop

}  // namespace

bool sim_is_baud_rate(int baud) {
    return std::find(std::begin(kSimBaudRates), std::end(kSimBaudRates), baud) != std::end(kSimBaudRates);
}

int sim_settling_ms(int baud) { return master_timing(baud).settling_ms; }

int sim_read_pause_ms(int baud, bool long_answer) {
    const MasterTiming& row = master_timing(baud);
    int n = long_answer ? kSimMaxLongFrame : 1;
    return (n * row.mul / 10 + row.add) / 10;
}

std::vector<uint8_t> sim_collide(const std::vector<std::vector<uint8_t>>& answers, const std::vector<int>& skew_bits) {
    size_t total = 0;
    for (size_t i = 0; i < answers.size(); ++i) {
        total = std::max(total, answers[i].size() * kBitsPerByte + static_cast<size_t>(skew_bits[i]));
    }
    // The line idles at mark (1); a space (0) of any sender wins.
    std::vector<uint8_t> line(total + kBitsPerByte, 1);
    for (size_t i = 0; i < answers.size(); ++i) {
        size_t at = static_cast<size_t>(skew_bits[i]);
        for (uint8_t byte : answers[i]) {
            int ones = __builtin_popcount(byte);
            uint8_t frame[kBitsPerByte] = {0};
            for (int b = 0; b < 8; ++b) frame[1 + b] = (byte >> b) & 1;
            frame[9] = ones & 1;  // even parity
            frame[10] = 1;
            for (int b = 0; b < kBitsPerByte; ++b) line[at + b] &= frame[b];
            at += kBitsPerByte;
        }
    }
    // A receiver takes a start bit at every fall to space and samples the next ten bits.
    std::vector<uint8_t> out;
    size_t pos = 0;
    while (pos < total) {
        if (line[pos]) {
            ++pos;
            continue;
        }
        uint8_t byte = 0;
        for (int b = 0; b < 8; ++b) byte |= static_cast<uint8_t>(line[pos + 1 + b] << b);
        out.push_back(byte);
        pos += 10;
        // After a missing stop bit the receiver waits for the line to return to mark.
        while (pos < total && !line[pos]) ++pos;
    }
    return out;
}
