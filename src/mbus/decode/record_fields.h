#pragma once
// The rules for reading a record's fields, which the display texts and the typed records both
// follow: the VIF block's walk and bound, the VIFEs it shows, integer and BCD codes, the date
// types and the DIF's function. Private to the decoder.
#include "mbus/decode/decode_internal.h"

// EN 13757-3 allows a VIF and ten VIFEs; a longer chain is cut there.
inline constexpr int kMaxVifes = 10;

// The data-field codes whose data is BCD.
bool is_bcd_code(int code);

// Little-endian, sign-extended from its top bit: data integers are signed at every width
// (1 to 8 bytes; 0 for none).
int64_t signed_little_endian(const TelegramView& t, int position, int count);
// Little-endian without sign, up to 4 bytes (a real's bits, the low half of a long integer).
uint32_t unsigned_little_endian(const TelegramView& t, int position, int count);

// The characters of a variable-length text field (LVAR below 0xC0 at position), in reading
// order: they are sent last first. NULs inside are kept, those at its end dropped; returns how
// many were written (at most capacity).
int read_plain_text(const TelegramView& t, int position, char* out, int capacity);

// The VIF block that starts at position: where it ends, and whether its chain still announced
// a further VIFE when the bound cut it (the record's data is then not where it says).
struct VifBlock {
    int end;
    bool chain_cut;
};
VifBlock scan_vif_block(const TelegramView& t, int position);

// The VIFEs of a record's chain that carry a meaning, in order: 0xFD, 0xFB, 0xFF and 0x7F hide
// themselves and the byte after them. A VIF 0x7C has no chain; after a VIF 0xFC the chain
// follows the text and ends at its first byte with bit 7 clear (or the one after the bound).
// Each shown byte adds at least " / " to the info text, so no more than this many can show.
inline constexpr int kMaxShownVifes = static_cast<int>(Text255::capacity / 3) + 1;
struct ShownVifes {
    uint8_t bytes[kMaxShownVifes];
    int count;
    uint8_t last_of_chain;     // after VIF 0xFC, the one VIFE the info text names
    bool manufacturer_marked;  // a VIFE 0x7F/0xFF: the VIFEs after it and the data are the maker's
};
ShownVifes shown_vifes(const TelegramView& t, const RecordSpan& span);
// VIF 0x7F/0xFF, or a VIFE 0x7F/0xFF of the chain that shown_vifes walks: the block is the maker's.
bool is_makers_block(const TelegramView& t, const RecordSpan& span);

// The fields of a type G (date, code 0x2), type F (date and time, code 0x4) or type I (date and
// time with seconds, code 0x6) field as coded, before any check; false for other codes.
struct DateFields {
    int second = -1;  // -1: only type I has seconds
    int minute = -1;  // -1: type G has no time
    int hour = -1;
    int day = 0;
    int month = 0;
    int year = 0;      // 0..127 as coded
    int hundreds = 0;  // type F's hundred-year bits
    bool flagged_invalid = false;  // bit 7 of the minute byte (types F and I)
};
bool read_date_fields(const TelegramView& t, int position, int code, DateFields& date);

// The DIF's function (bits 4 and 5) as the display and the typed records name it.
struct FunctionNames {
    std::string_view display;
    const char* typed;
};
const FunctionNames& function_names(int function);
