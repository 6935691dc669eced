#pragma once
// The one telegram area of the master, frame formats, checksum and short-frame builders.
#include <cstdint>

#include "serial/serial_port.h"

enum AnswerMode : int32_t { send_only = 0, single_character = 1, long_frame = 2 };
enum AnswerKind : int32_t { no_answer = 0, acknowledged = 1, other_answer = -1 };

inline constexpr int kFrameBufferSize = 512;
inline constexpr uint8_t kAck = 0xE5;
inline constexpr int kAddressSelected = 253;
inline constexpr int kAddressPointToPoint = 254;
inline constexpr int kAddressBroadcast = 255;

struct LinkContext {
    SerialHandle port;
    int32_t baud_rate;
    int32_t answer_mode;
    uint8_t tx[kFrameBufferSize];
    int32_t tx_length;
    uint8_t rx[kFrameBufferSize];
    int32_t rx_length;
};

// Sum of C..last data byte of a short (0x10) or long (0x68) frame; 0 for anything else.
uint8_t frame_checksum(const uint8_t* frame, int length);
void build_snd_nke(LinkContext& link, int address);
void build_req_ud2(LinkContext& link, int address, int fcb);
