/*
 * Computes the telegram checksum and writes five-byte short frames into the link's transmit area,
 * together with the answer mode that tells transact how to receive.
 */
#include "mbus/link/frame.h"

#include <cstring>

uint8_t frame_checksum(const uint8_t* frame, int length) {
    int first;
    if (length > 0 && frame[0] == 0x10) {
        first = 1;
    } else if (length > 0 && frame[0] == 0x68) {
        first = 4;
    } else {
        return 0;
    }
    unsigned sum = 0;
    // The last two bytes, checksum and 0x16, stay out of the sum, so length must be that of the
    // whole frame: 10 5B 01 gives 0x5C.
    for (int i = first; i <= length - 3; ++i) sum += frame[i];
    return static_cast<uint8_t>(sum);
}

namespace {

void build_short_frame(LinkContext& link, uint8_t control, int address, int32_t answer_mode) {
    uint8_t frame[5] = {0x10, control, static_cast<uint8_t>(address), 0, 0x16};
    frame[3] = frame_checksum(frame, 5);
    std::memcpy(link.tx, frame, sizeof frame);
    link.tx_length = 5;
    link.answer_mode = answer_mode;
}

}  // namespace

void build_snd_nke(LinkContext& link, int address) {
    build_short_frame(link, 0x40, address, address == kAddressBroadcast ? send_only : single_character);
}

void build_req_ud2(LinkContext& link, int address, int fcb) {
    build_short_frame(link, fcb != 0 ? 0x7B : 0x5B, address, long_frame);
}
