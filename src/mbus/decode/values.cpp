// How much a record holds: the value text and the unit text. The value is shown as coded;
// the unit carries the power of ten.
#include <bit>
#include <cstring>

#include "mbus/decode/makers.h"
#include "mbus/decode/record_fields.h"

// Writes six decimals, so 21.5 becomes "21.500000". When the number does not fit tmp, nothing is
// written; value_text then finds an empty text and puts "0" there.
void put_fixed(TextWriter<255>& w, double v) {
    char tmp[64];  // the largest single-precision value needs 39 digits before the point
    auto result = std::to_chars(tmp, tmp + sizeof tmp, v, std::chars_format::fixed, 6);
    if (result.ec != std::errc()) return;
    w.put(std::string_view(tmp, static_cast<std::size_t>(result.ptr - tmp)));
}

// Writes 10^exponent as plain digits with at least the given decimals, padded on the left to
// width. Exponent 2, decimals 0, width 4 gives " 100"; exponent -3, decimals 6, width 0 gives
// "0.001000".
void put_power_of_ten(TextWriter<255>& w, int exponent, int decimals, int width) {
    // A negative exponent needs that many decimals for its 1 to appear: exponent -9 with 6
    // decimals is widened to 9 and gives "0.000000001".
    if (decimals < -exponent) decimals = -exponent;
    const int integer_digits = exponent >= 0 ? exponent + 1 : 1;
    const int total = integer_digits + (decimals > 0 ? 1 + decimals : 0);
    for (int i = total; i < width; ++i) w.put(' ');
    if (exponent >= 0) {
        w.put('1');
        for (int i = 0; i < exponent; ++i) w.put('0');
    } else {
        w.put('0');
    }
    if (decimals > 0) {
        w.put('.');
        for (int i = 1; i <= decimals; ++i) w.put(exponent < 0 && i == -exponent ? '1' : '0');
    }
}

void scaled_unit(TextWriter<255>& w, int n, int base, std::string_view word) {
    const int exponent = n - base;
    if (exponent < 0) {
        w.put("0.");
        for (int i = 1; i < -exponent; ++i) w.put('0');
        w.put("1 ");
    } else if (exponent > 0) {
        w.put('1');
        for (int i = 0; i < exponent; ++i) w.put('0');
        w.put(' ');
    }
    w.put(word);
}

void put_unit(TextWriter<255>& w, const UnitRow* row, unsigned code) {
    if (!row) return;
    const int n = static_cast<int>(code & row->mask);
    switch (row->kind) {
        case UnitKind::scaled: scaled_unit(w, n, row->base, row->word); break;
        case UnitKind::power:
            put_power_of_ten(w, n + row->base, row->decimals, row->width);
            if (!row->word.empty()) {
                w.put(' ');
                w.put(row->word);
            }
            break;
        case UnitKind::time_unit: w.put(time_unit_name(n)); break;
        case UnitKind::word: w.put(row->word); break;
        case UnitKind::none: break;
    }
}

// Gives the unit as symbol, power of ten and multiplier instead of text. Code 0x40 (shown in
// m3/min) yields "m3/h" with exponent 0 - 7 = -7 and multiplier 60. A null row yields an empty
// symbol with factor one.
TypedUnit typed_unit(const UnitRow* row, unsigned code) {
    if (!row) return {"", 0, 1};
    const int n = static_cast<int>(code & row->mask);
    // shift moves from the displayed unit to the typed symbol: "0.1 MWh" has shift 6 and power -1,
    // so its exponent is 5, counted in Wh.
    int exponent = row->shift;
    if (row->kind == UnitKind::scaled) exponent += n - row->base;
    if (row->kind == UnitKind::power) exponent += n + row->base;
    static constexpr uint32_t kSeconds[4] = {1, 60, 3600, 86400};
    switch (row->measure) {
        case Measure::fixed: return {row->symbol, exponent, row->multiplier};
        case Measure::time_unit: return {"s", exponent, kSeconds[n & 3]};
        case Measure::period_unit: break;
    }
    // hour, day, month, year
    if ((n & 3) < 2) return {"s", exponent, kSeconds[(n & 3) + 2]};
    // Months and years have no fixed number of seconds, so they keep their own symbols.
    return {(n & 3) == 2 ? "month" : "year", exponent, 1};
}

namespace {

// The least significant byte comes first, so bytes 34 12 are written as "1234".
void put_hex_reversed(TextWriter<255>& w, const TelegramView& t, int position, int count) {
    for (int i = count - 1; i >= 0 && !w.full(); --i) w.put_hex2(t[position + i]);
}

// Variable-length data: a string (done), BCD, an integer or a one-byte real.
// Returns false when the text is final (a string skips the date and zero rules).
bool variable_length_text(TextWriter<255>& w, const TelegramView& t, int position) {
    const uint8_t lvar = t[position];
    if (lvar < 0xC0) {
        // A zero ends the text shown.
        char text[Text255::capacity];
        const int n = read_plain_text(t, position, text, static_cast<int>(sizeof text));
        const std::string_view all(text, static_cast<std::size_t>(n));
        w.put(all.substr(0, all.find('\0')));
        return false;
    }
    const int n = lvar & 0x0F;
    if (lvar < 0xE0) {
        if (lvar >= 0xD0) w.put('-');
        put_hex_reversed(w, t, position + 1, n);
    } else if (lvar < 0xF0) {
        // Only the low 32 bits count, as a signed number.
        w.put_decimal(static_cast<int32_t>(unsigned_little_endian(t, position + 1, n)));
    } else {
        w.put_unsigned(t[position + 1]);
        w.put(".000000");
    }
    return true;
}

// A field of one of the fixed lengths by its data-field code (BCD and 0x8 in hex digits).
void put_fixed_length_value(TextWriter<255>& w, const TelegramView& t, int p, int count, int code,
                            bool is_unsigned) {
    if (is_bcd_code(code) || code == 0x8) {
        put_hex_reversed(w, t, p, count);
    } else if (count == 0) {
        w.put(' ');
    } else if (count == 4 && code == 0x5) {
        put_fixed(w, static_cast<double>(std::bit_cast<float>(unsigned_little_endian(t, p, 4))));
    } else if (is_unsigned) {
        w.put_unsigned(unsigned_little_endian(t, p, count));
    } else {
        w.put_decimal(signed_little_endian(t, p, count));
    }
}

// Turns "00120" into "120" and "000" into "0". Only a run at the very start counts, so text that
// begins with a space or '-' stays as it is.
void strip_leading_zeros(Text255& value) {
    if (value.buf[0] != '0') return;
    std::size_t k = 0;
    while (value.buf[k] == '0') ++k;
    if (value.buf[k] == '\0') --k;  // all zeros: keep the last one
    // Source and target overlap, hence memmove; the extra byte carries the terminating zero along.
    std::memmove(value.buf, value.buf + k, std::strlen(value.buf + k) + 1);
}

}  // namespace

bool is_date_record(const uint8_t* telegram, int length, const RecordSpan& span) {
    const TelegramView t{telegram, length};
    const uint8_t v = t[span.vif_position];
    const uint8_t x = t[span.vif_position + 1];
    if (v == 0x7C || v == 0xFC) return false;
    if ((v & 0x7E) == 0x6C) return true;
    if (v == 0xFD && (x == 0x30 || x == 0x70)) return true;  // start of tariff, battery change
    // The VIFEs of a maker's block are the maker's, not EN date VIFEs.
    if (v == 0xFD || v == 0xFB || v == 0x7F || v == 0xFF || span.vif_length <= 1) return false;
    for (int k = 1; k < span.vif_length; ++k) {
        const uint8_t b = t[span.vif_position + k];
        if (b == 0xFF || b == 0x7F) break;
        if ((b & 0x70) == 0x60) return true;
    }
    return false;
}

namespace {

void put_two_digits(TextWriter<255>& w, int v) {
    if (v < 10) w.put('0');
    w.put_decimal(v);
}

}  // namespace

void apply_date_format(const uint8_t* telegram, int length, const RecordSpan& span, Text255& value) {
    const TelegramView t{telegram, length};
    if (!is_date_record(telegram, length, span)) return;
    DateFields d;
    TextWriter<255> w(value);
    if (!read_date_fields(t, span.data_position, t[span.dif_position] & 0x0F, d)) {
        w.put("invalid format");
        return;
    }
    put_two_digits(w, d.day);
    w.put('.');
    put_two_digits(w, d.month);
    w.put('.');
    put_two_digits(w, d.year);
    if (d.minute < 0) return;
    w.put(' ');
    put_two_digits(w, d.hour);
    w.put(':');
    put_two_digits(w, d.minute);
    if (d.second < 0) return;
    w.put(':');
    put_two_digits(w, d.second);
}

bool value_text(const uint8_t* telegram, int length, const RecordSpan& span, Text255& value) {
    const TelegramView t{telegram, length};
    const int code = t[span.dif_position] & 0x0F;
    const int p = span.data_position;
    TextWriter<255> w(value);
    if (code == 0xF) {
        w.put('-');
        return false;
    }
    if (code == 0xD) {
        if (!variable_length_text(w, t, p)) return true;
    } else {
        put_fixed_length_value(w, t, p, span.data_length, code, false);
    }
    apply_date_format(telegram, length, span, value);
    if (value.empty()) value.set("0");
    strip_leading_zeros(value);
    return true;
}

void maker_field_value_text(const TelegramView& t, const RecordSpan& span, const MakerField& field, Text255& value) {
    TextWriter<255> w(value);
    put_fixed_length_value(w, t, span.data_position, span.data_length, field.code, field.is_unsigned);
    if (value.empty()) value.set("0");
    strip_leading_zeros(value);
}

// Returns false only for data code 0xF. A VIF without a unit row still returns true, with no unit
// written.
bool unit_text(const uint8_t* telegram, int length, const RecordSpan& span, Text255& unit) {
    const TelegramView t{telegram, length};
    TextWriter<255> w(unit);
    if ((t[span.dif_position] & 0x0F) == 0xF) return false;
    const VifRows rows = find_vif_rows(t[span.vif_position], t[span.vif_position + 1]);
    put_unit(w, rows.unit, rows.code);
    return true;
}
