// The fixed data header of an RSP_UD telegram: secondary and primary address, access number,
// status.
#include "mbus/decode/decode_internal.h"

namespace {

// The header lies before the checksum and the stop byte: in a frame too short to hold it, the
// missing fields read as 0 rather than as those two bytes.
TelegramView header_view(const uint8_t* telegram, int length) {
    return TelegramView{telegram, clamp_length(length) > 2 ? clamp_length(length) - 2 : 0};
}

struct StatusFragment {
    uint8_t mask;
    uint8_t value;
    const char* text;
};

// In this order; every fragment ends in two blanks. Bits 5 to 7 are the maker's and not shown.
constexpr StatusFragment kStatusFragments[] = {
    {0x03, 0x00, "no error  "},
    {0x03, 0x01, "application busy  "},
    {0x03, 0x02, "any application error  "},
    {0x04, 0x04, "power low  "},
    {0x08, 0x08, "permanent error  "},
    {0x10, 0x10, "temporary error  "},
};

}  // namespace

void manufacturer_letters(uint16_t code, char out[4]) {
    out[0] = static_cast<char>(64 + (code >> 10));  // all six bits count: 0xFFFF gives 127
    out[1] = static_cast<char>(64 + ((code >> 5) & 31));
    out[2] = static_cast<char>(64 + (code & 31));
    out[3] = '\0';
}

void format_secondary_address(const uint8_t* telegram, int length, Text32& secondary, Text32& primary) {
    const TelegramView t = header_view(telegram, length);
    TextWriter<32> w(secondary);
    for (int position = 10; position >= 7; --position) w.put_hex2(t[position]);
    w.put('-');
    char letters[4];
    manufacturer_letters(static_cast<uint16_t>(t[11] | t[12] << 8), letters);
    w.put(letters);
    w.put('-');
    w.put_unsigned(t[13]);
    w.put('-');
    w.put_unsigned(t[14]);
    TextWriter<32> p(primary);
    p.put_unsigned(t[5]);
}

void decode_header(const uint8_t* telegram, int length, HeaderTexts& header) {
    const TelegramView t = header_view(telegram, length);
    format_secondary_address(telegram, length, header.secondary_address, header.primary_address);
    TextWriter<32> access(header.access_number);
    access.put_unsigned(t[15]);
    TextWriter<255> status(header.status);
    const uint8_t s = t[16];
    for (const StatusFragment& f : kStatusFragments) {
        if ((s & f.mask) == f.value) status.put(f.text);
    }
}
