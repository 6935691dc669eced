#pragma once
// Raw request bytes, written here rather than by the tool's builders, and a small bus.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "sim/sim.h"

using Bytes = std::vector<uint8_t>;

inline Bytes hex(const char* text) {
    Bytes out;
    unsigned value = 0;
    int used = 0;
    while (std::sscanf(text, " %2x%n", &value, &used) == 1) {
        out.push_back(static_cast<uint8_t>(value));
        text += used;
    }
    return out;
}

inline std::string hex_text(const Bytes& bytes) {
    std::string text;
    char buf[4];
    for (uint8_t b : bytes) {
        std::snprintf(buf, sizeof buf, "%02X ", b);
        text += buf;
    }
    if (!text.empty()) text.pop_back();
    return text;
}

// Fails with the first byte that differs.
inline ::testing::AssertionResult same_bytes(const Bytes& expected, const Bytes& actual) {
    for (size_t i = 0; i < expected.size() && i < actual.size(); ++i) {
        if (expected[i] != actual[i]) {
            char buf[64];
            std::snprintf(buf, sizeof buf, "byte %zu: expected %02X, got %02X", i, expected[i], actual[i]);
            return ::testing::AssertionFailure() << buf << "\n  expected " << hex_text(expected) << "\n  actual   "
                                                 << hex_text(actual);
        }
    }
    if (expected.size() != actual.size()) {
        return ::testing::AssertionFailure() << "length " << actual.size() << " instead of " << expected.size()
                                             << "\n  expected " << hex_text(expected) << "\n  actual   "
                                             << hex_text(actual);
    }
    return ::testing::AssertionSuccess();
}

inline uint8_t sum_of(const Bytes& bytes, size_t from, size_t to) {
    unsigned sum = 0;
    for (size_t i = from; i < to; ++i) sum += bytes[i];
    return static_cast<uint8_t>(sum);
}

inline Bytes short_frame(uint8_t c, uint8_t a) { return {0x10, c, a, static_cast<uint8_t>(c + a), 0x16}; }
inline Bytes snd_nke(uint8_t a) { return short_frame(0x40, a); }
inline Bytes req_ud2(uint8_t a, int fcb) { return short_frame(fcb ? 0x7B : 0x5B, a); }

inline Bytes long_frame(uint8_t c, uint8_t a, uint8_t ci, const Bytes& data) {
    auto l = static_cast<uint8_t>(data.size() + 3);
    Bytes frame = {0x68, l, l, 0x68, c, a, ci};
    frame.insert(frame.end(), data.begin(), data.end());
    frame.push_back(sum_of(frame, 4, frame.size()));
    frame.push_back(0x16);
    return frame;
}
// The eight selection bytes as sent: number LSB first, manufacturer low byte first.
inline Bytes selection(const char* selection_bytes) { return long_frame(0x53, 0xFD, 0x52, hex(selection_bytes)); }

inline bool valid_rsp_ud(const Bytes& frame) {
    return frame.size() >= 21 && frame[0] == 0x68 && frame[1] == frame[2] && frame[3] == 0x68 &&
           frame.size() == static_cast<size_t>(frame[1]) + 6 && frame[frame.size() - 1] == 0x16 &&
           frame[frame.size() - 2] == sum_of(frame, 4, frame.size() - 2);
}

// One request straight to the bus; the answer's bytes.
inline Bytes ask_bus(SimBus& bus, const Bytes& request, int baud = 2400) {
    SimAnswer answer;
    int used = sim_handle_request(bus, request.data(), static_cast<int>(request.size()), baud, answer);
    EXPECT_EQ(used, static_cast<int>(request.size())) << hex_text(request);
    return sim_answer_bytes(answer);
}

inline SimBus bus_from(const char* json, int baud = 2400) {
    SimBus bus;
    std::string error;
    EXPECT_TRUE(sim_load_devices(bus, json, baud, error)) << error;
    return bus;
}

// A virtual clock for the line stand-in: sleeping moves time on at once.
struct VirtualClock {
    int64_t now = 1000;
    ClockHooks hooks{[](void* c) { return static_cast<VirtualClock*>(c)->now; },
                     [](void* c, int ms) { static_cast<VirtualClock*>(c)->now += ms; }, this};
    VirtualClock() { set_clock_hooks(&hooks); }
    ~VirtualClock() { set_clock_hooks(nullptr); }
    VirtualClock(const VirtualClock&) = delete;
    VirtualClock& operator=(const VirtualClock&) = delete;
};

inline const Bytes kAck = {0xE5};
