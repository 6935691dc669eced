#include "mbus/link/telegrams.h"

#include <cstring>
#include <initializer_list>

#include "mbus/link/baud_rates.h"

namespace {

// One long frame from its fields: 68 L L 68 C A CI data checksum 16.
void build_long_frame(LinkContext& link, uint8_t control, int address, uint8_t ci,
                      const uint8_t* data, int data_count) {
    uint8_t frame[kFrameBufferSize] = {};
    int length = 3 + data_count;
    frame[0] = 0x68;
    frame[1] = frame[2] = static_cast<uint8_t>(length);
    frame[3] = 0x68;
    frame[4] = control;
    frame[5] = static_cast<uint8_t>(address);
    frame[6] = ci;
    if (data_count > 0) std::memcpy(frame + 7, data, static_cast<size_t>(data_count));
    int total = length + 6;
    frame[total - 2] = frame_checksum(frame, total);
    frame[total - 1] = 0x16;
    std::memcpy(link.tx, frame, static_cast<size_t>(total));
    link.tx_length = total;
    link.answer_mode = single_character;
}

void build_long_frame(LinkContext& link, uint8_t control, int address, uint8_t ci,
                      std::initializer_list<uint8_t> data) {
    build_long_frame(link, control, address, ci, data.begin(), static_cast<int>(data.size()));
}

char char_at(const char* text, std::size_t length, std::size_t i) { return i < length ? text[i] : '\0'; }

// Digits 0-9 and the letters a-e (either case) as nibbles. Everything else is 0, including f,
// which as nibble 15 would be the selection wildcard and reach every device sharing the rest.
unsigned id_nibble(char c) {
    if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
    if (c >= 'a' && c <= 'e') return static_cast<unsigned>(c - 'a' + 10);
    if (c >= 'A' && c <= 'E') return static_cast<unsigned>(c - 'A' + 10);
    return 0;
}

// Low 8 bits of the decimal number at text[i], leading blanks skipped.
uint8_t decimal_low_byte(const char* text, std::size_t length, std::size_t i) {
    while (char_at(text, length, i) == ' ') ++i;
    unsigned value = 0;
    for (char c; (c = char_at(text, length, i)) >= '0' && c <= '9'; ++i) {
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    return static_cast<uint8_t>(value);
}

}  // namespace

void parse_secondary_address(const char* text, uint8_t out[kSelectionBytes]) {
    std::size_t length = std::strlen(text);
    for (std::size_t k = 0; k < 4; ++k) {
        unsigned high = id_nibble(char_at(text, length, 2 * k));
        unsigned low = id_nibble(char_at(text, length, 2 * k + 1));
        out[3 - k] = static_cast<uint8_t>(high * 16 + low);
    }
    auto letter = [&](std::size_t i) { return static_cast<int>(static_cast<unsigned char>(char_at(text, length, i))) - 64; };
    unsigned code = static_cast<unsigned>(letter(9) * 1024 + letter(10) * 32 + letter(11)) & 0xFFFFu;
    out[4] = static_cast<uint8_t>(code & 0xFF);
    out[5] = static_cast<uint8_t>(code >> 8);
    out[6] = decimal_low_byte(text, length, 13);
    out[7] = 0;
    for (std::size_t i = 13; i < length; ++i) {
        if (text[i] == '-') {
            out[7] = decimal_low_byte(text, length, i + 1);
            break;
        }
    }
}

void build_select_secondary(LinkContext& link, const char* text, const uint8_t* mask) {
    uint8_t selection[kSelectionBytes];
    if (text) {
        parse_secondary_address(text, selection);
    } else if (mask) {
        // Display order to wire order: identification LSB first, manufacturer low byte first.
        static constexpr int kWireOrder[kSelectionBytes] = {3, 2, 1, 0, 5, 4, 6, 7};
        for (int i = 0; i < kSelectionBytes; ++i) selection[i] = mask[kWireOrder[i]];
    } else {
        return;
    }
    build_long_frame(link, 0x53, kAddressSelected, 0x52, selection, kSelectionBytes);
}

void build_set_primary_address(LinkContext& link, int address) {
    build_long_frame(link, 0x53, kAddressSelected, 0x51, {0x01, 0x7A, static_cast<uint8_t>(address)});
}

uint8_t baud_rate_ci(int baud_rate) {
    int index = baud_rate_index(baud_rate);
    return static_cast<uint8_t>(index >= 0 ? 0xB8 + index : 0xBD);
}

void build_set_baud_rate(LinkContext& link, int address, int baud_rate) {
    build_long_frame(link, 0x73, address, baud_rate_ci(baud_rate), {});
}

void build_set_temperature_offset(LinkContext& link, int address, int tenths_celsius) {
    build_long_frame(link, 0x63, address, 0x51,
                     {0x41, 0xE7, 0xFA, 0x00, static_cast<uint8_t>(tenths_celsius)});
}

void build_set_sensor_type(LinkContext& link, int address, int sensor_type) {
    build_long_frame(link, 0x63, address, 0x51,
                     {0x41, 0xFC, 0x03, 0x70, 0x79, 0x54, 0x00, static_cast<uint8_t>(sensor_type)});
}

void build_snd_ud(LinkContext& link, int address, uint8_t ci, const uint8_t* data, int count) {
    if (count > kMaxUserDataBytes) count = kMaxUserDataBytes;
    build_long_frame(link, 0x53, address, ci, data, count < 0 ? 0 : count);
    if (address == kAddressBroadcast) link.answer_mode = send_only;
}

void build_application_reset(LinkContext& link, int address, int subcode) {
    const uint8_t data[1] = {static_cast<uint8_t>(subcode)};
    build_snd_ud(link, address, kCiApplicationReset, data, subcode == kNoSubcode ? 0 : 1);
}

void encode_date_time(const MeterDateTime& time, uint8_t out[kDateTimeBytes]) {
    const unsigned year = static_cast<unsigned>(time.year % 100);
    const unsigned hundreds = static_cast<unsigned>((time.year - 1900) / 100) & 3u;
    out[0] = static_cast<uint8_t>(time.minute & 0x3F);
    out[1] = static_cast<uint8_t>((time.hour & 0x1F) | (hundreds << 5) | (time.summer_time ? 0x80 : 0));
    out[2] = static_cast<uint8_t>((time.day & 0x1F) | ((year & 0x07) << 5));
    out[3] = static_cast<uint8_t>((time.month & 0x0F) | ((year >> 3) << 4));
}

void date_time_record(const uint8_t type_f[kDateTimeBytes], uint8_t out[kDateTimeRecordBytes]) {
    out[0] = kDateTimeDif;
    out[1] = kDateTimeVif;
    std::memcpy(out + 2, type_f, kDateTimeBytes);
}
