#pragma once
// Pieces of the simulated bus shared between its files.
#include <cstdint>
#include <string>
#include <vector>

#include "sim/sim.h"

// A small generator whose draws are the same on every platform.
uint64_t sim_next_random(uint64_t& state);
int sim_random_below(uint64_t& state, int bound);  // 0 .. bound-1; 0 for bound <= 1
bool sim_random_chance(uint64_t& state, double rate);

// A frame as the slave's receiver sees it.
enum class SimFrameKind : uint8_t { short_frame, long_frame };
struct SimFrame {
    SimFrameKind kind = SimFrameKind::short_frame;
    uint8_t c = 0;
    uint8_t a = 0;
    uint8_t ci = 0;
    const uint8_t* data = nullptr;  // after CI
    int data_length = 0;
    int length = 0;  // bytes of the whole frame
};
enum class SimScan : uint8_t { frame, need_more, bad_frame, not_a_start };
// Looks for a frame at bytes[0]. bad_frame: a frame's start whose checksum, stop byte or
// length bytes are wrong.
SimScan sim_scan_frame(const uint8_t* bytes, int count, SimFrame& frame);

uint8_t sim_sum(const uint8_t* bytes, int count);
void sim_append_record(const SimRecord& record, const SimDevice& device, std::vector<uint8_t>& out);
// The RSP_UD of one telegram with the device's current access number and parameters.
std::vector<uint8_t> sim_build_rsp_ud(const SimDevice& device, const SimTelegram& telegram);
inline constexpr int kSimMaxLongFrame = 261;  // L = 255

// The device's clock now as type F, and a type F as clock seconds (false when flagged invalid
// or no date and time of 2000..2099).
void sim_clock_type_f(const SimDevice& device, uint8_t out[4]);
bool sim_read_type_f(const uint8_t in[4], int64_t& seconds, bool& summer_time);

// The master's timing that faults aim at: its settling delay and its pause between reads.
int sim_settling_ms(int baud);
int sim_read_pause_ms(int baud, bool long_answer);

// Merges the answers of several devices as the bus does: a space bit of any of them wins.
std::vector<uint8_t> sim_collide(const std::vector<std::vector<uint8_t>>& answers, const std::vector<int>& skew_bits);

std::string sim_hex(const uint8_t* bytes, int count);
void sim_log(SimBus& bus, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

// The answer of one request before it is put on the wire, with the devices that gave it.
struct SimLineAnswer {
    std::vector<uint8_t> bytes;
    std::vector<int> at_ms;  // per byte, relative to the end of the request
    bool long_answer = false;
    std::vector<const SimDevice*> senders;
    std::string faults;  // names of the faults applied, for the log
};
void sim_apply_faults(SimBus& bus, int baud, SimLineAnswer& answer);
// The idle-noise faults from checked_ms to now: a random byte, due now, for each slice of
// kSimNoiseSliceMs that draws one while nothing else is on its way.
inline constexpr int kSimNoiseSliceMs = 10;
void sim_idle_noise(SimBus& bus, std::vector<SimTimedBytes>& queue, int64_t& checked_ms, int64_t now_ms);
bool sim_has_idle_noise(const SimBus& bus);

// The gateways' side of the serving loop (gateway.cpp).
void sim_gateway_accept(SimBus& bus, SimGateway& gateway);
void sim_gateway_take(SimBus& bus, SimGateway& gateway);
void sim_gateway_send_due(SimGateway& gateway);

// What the program serves, on stdout: the pty's device (nullptr: none), one line per gateway
// ("tcp:127.0.0.1:PORT"), then the devices.
void sim_print_served(const char* pty_device, const std::vector<SimGateway>& gateways, const SimBus& bus);
