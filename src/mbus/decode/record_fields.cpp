// The record rules shared by the display texts and the typed records.
#include "mbus/decode/record_fields.h"

namespace {

constexpr int kMaxVifPasses = kMaxVifes + 1;  // the VIF and its VIFEs

constexpr FunctionNames kFunctions[4] = {
    {"value actual", "instantaneous"},
    {"value max", "maximum"},
    {"value min", "minimum"},
    {"value error", "error"},
};

bool hides_next_byte(uint8_t b) { return b == 0xFD || b == 0xFB || b == 0xFF || b == 0x7F; }
bool is_manufacturer_mark(uint8_t b) { return b == 0xFF || b == 0x7F; }

}  // namespace

bool is_bcd_code(int code) { return code == 0x9 || code == 0xA || code == 0xB || code == 0xC || code == 0xE; }

int64_t signed_little_endian(const TelegramView& t, int position, int count) {
    if (count < 1) return 0;
    if (count > 8) count = 8;
    uint64_t v = 0;
    for (int i = count - 1; i >= 0; --i) v = (v << 8) | t[position + i];
    if (count < 8 && (v >> (8 * count - 1)) & 1) v |= ~uint64_t{0} << (8 * count);
    return static_cast<int64_t>(v);
}

uint32_t unsigned_little_endian(const TelegramView& t, int position, int count) {
    uint32_t v = 0;
    for (int i = (count < 4 ? count : 4) - 1; i >= 0; --i) v = (v << 8) | t[position + i];
    return v;
}

int read_plain_text(const TelegramView& t, int position, char* out, int capacity) {
    const uint8_t lvar = t[position];
    int n = 0, kept = 0;
    for (int i = lvar; i >= 1 && n < capacity; --i) {
        const char c = static_cast<char>(t[position + i]);
        out[n++] = c;
        if (c != '\0') kept = n;
    }
    return kept;
}

VifBlock scan_vif_block(const TelegramView& t, int q) {
    for (int pass = 0; pass < kMaxVifPasses; ++pass) {
        const uint8_t b = t[q];
        if (b == 0x7C) {
            // The text ends the block, whatever its last character: a unit such as "\xB0C" must
            // not take the data for VIFEs.
            return {q + 2 + t[q + 1], false};
        }
        if (b == 0xFC) {
            q += 2 + t[q + 1];  // VIFEs follow the text
        }
        const bool extension = (t[q] & 0x80) != 0;
        ++q;
        if (!extension) return {q, false};
    }
    return {q, true};
}

namespace {

// The VIFEs of a record's chain, as offsets from the VIF: [first, end); empty after VIF 0x7C.
struct VifeRange {
    int first;
    int end;
    int last_of_chain;  // an int: a byte member made its return a stalled store
};
// Inlined: returned through memory, its struct cost more than the walk.
[[gnu::always_inline]] inline VifeRange vife_range(const TelegramView& t, const RecordSpan& span) {
    const int vp = span.vif_position;
    const uint8_t v = t[vp];
    if (v == 0x7C) return {0, 0, 0};
    VifeRange range{hides_next_byte(v) ? 2 : 1, span.vif_length, 0};  // the VIF and an extension VIF's code
    if (v == 0xFC) {
        range.first = 2 + t[vp + 1];
        int k = 0;
        while (k < kMaxVifPasses && (t[vp + range.first + k] & 0x80) != 0) ++k;
        range.last_of_chain = t[vp + range.first + k];
        range.end = range.first + k + 1;
    }
    return range;
}

}  // namespace

bool is_makers_block(const TelegramView& t, const RecordSpan& span) {
    const int vp = span.vif_position;
    if (is_manufacturer_mark(t[vp])) return true;
    const VifeRange range = vife_range(t, span);
    for (int k = range.first; k < range.end; ++k) {
        const uint8_t b = t[vp + k];
        if (is_manufacturer_mark(b)) return true;
        if (hides_next_byte(b)) ++k;
    }
    return false;
}

ShownVifes shown_vifes(const TelegramView& t, const RecordSpan& span) {
    ShownVifes shown{};
    const int vp = span.vif_position;
    const VifeRange range = vife_range(t, span);
    const int first = range.first, end = range.end;
    shown.last_of_chain = static_cast<uint8_t>(range.last_of_chain);
    for (int k = first; k < end; ++k) {
        const uint8_t b = t[vp + k];
        if (hides_next_byte(b)) {
            shown.manufacturer_marked |= is_manufacturer_mark(b);
            ++k;
        } else if (shown.count < kMaxShownVifes) {
            shown.bytes[shown.count++] = b;
        }
    }
    return shown;
}

bool read_date_fields(const TelegramView& t, int p, int code, DateFields& date) {
    date = DateFields{};
    const int date_at = code == 0x6 ? p + 3 : code == 0x4 ? p + 2 : p;
    if (code == 0x6) {
        // Type I: a seconds byte first; the hour byte's top bits are the day of the week.
        date.second = t[p] & 0x3F;
        date.flagged_invalid = (t[p + 1] & 0x80) != 0;
        date.minute = t[p + 1] & 0x3F;
        date.hour = t[p + 2] & 0x1F;
    } else if (code == 0x4) {
        date.flagged_invalid = (t[p] & 0x80) != 0;
        date.minute = t[p] & 0x3F;
        date.hour = t[p + 1] & 0x1F;
        date.hundreds = (t[p + 1] >> 5) & 3;
    } else if (code != 0x2) {
        return false;
    }
    date.day = t[date_at] & 0x1F;
    date.month = t[date_at + 1] & 0x0F;
    date.year = ((t[date_at + 1] & 0xF0) >> 1) | (t[date_at] >> 5);
    return true;
}

const FunctionNames& function_names(int function) { return kFunctions[function & 3]; }
