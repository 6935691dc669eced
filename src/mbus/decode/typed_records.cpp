// What a record holds as a number in a plain unit, a date or a text, for the machine-readable
// printers. The meanings come from the same table rows as the display texts.
#include <bit>
#include <cmath>
#include <cstring>

#include "mbus/decode/makers.h"
#include "mbus/decode/record_fields.h"

namespace {

constexpr int kLongestPlainDecimal = 26;  // digits and zeros before "e" notation takes over

DecimalNumber absent() { return {false, 0, 0}; }
DecimalNumber number(int64_t mantissa, int exponent = 0) { return {true, mantissa, exponent}; }

ByteRange cut(int position, int length, int end) {
    const int stop = position + length < end ? position + length : end;
    return {static_cast<uint16_t>(position), static_cast<uint16_t>(stop > position ? stop - position : 0)};
}

// Signed two's complement, low byte first, 1 to 8 bytes.
DecimalNumber integer_value(const TelegramView& t, int position, int count) {
    if (count < 1 || count > 8) return absent();
    return number(signed_little_endian(t, position, count));
}

// Digits most significant first from the last byte; with sign_nibble a leading F is the minus
// sign. Any other nibble above 9 means the field holds no number.
DecimalNumber bcd_value(const TelegramView& t, int position, int count, bool sign_nibble, bool negative) {
    if (count < 1) return absent();
    int64_t v = 0;
    for (int i = count - 1; i >= 0; --i) {
        const uint8_t b = t[position + i];
        for (int shift : {4, 0}) {
            const int digit = (b >> shift) & 0x0F;
            if (sign_nibble && i == count - 1 && shift == 4 && digit == 0xF) {
                negative = true;
                continue;
            }
            if (digit > 9 || __builtin_mul_overflow(v, 10, &v) || __builtin_add_overflow(v, digit, &v)) {
                return absent();
            }
        }
    }
    return number(negative ? -v : v);
}

// The shortest decimal that reads back as the same single-precision value.
DecimalNumber real_value(const TelegramView& t, int position) {
    const float f = std::bit_cast<float>(unsigned_little_endian(t, position, 4));
    if (!std::isfinite(f)) return absent();
    char tmp[32];
    const auto result = std::to_chars(tmp, tmp + sizeof tmp, f, std::chars_format::scientific);
    if (result.ec != std::errc()) return absent();
    // [-]d[.ddd]e[+-]xx
    int64_t mantissa = 0;
    int exponent = 0, decimals = 0;
    bool negative = false, after_point = false;
    const char* p = tmp;
    for (; p < result.ptr && *p != 'e'; ++p) {
        if (*p == '-') {
            negative = true;
        } else if (*p == '.') {
            after_point = true;
        } else {
            mantissa = mantissa * 10 + (*p - '0');
            if (after_point) ++decimals;
        }
    }
    if (p < result.ptr) std::from_chars(p + 1 + (p[1] == '+'), result.ptr, exponent);
    return number(negative ? -mantissa : mantissa, exponent - decimals);
}

// Variable-length data: BCD with its sign in LVAR, or a binary integer. Strings are texts.
DecimalNumber variable_value(const TelegramView& t, int position) {
    const uint8_t lvar = t[position];
    const int n = lvar & 0x0F;
    if (lvar >= 0xC0 && lvar < 0xE0) return bcd_value(t, position + 1, n, false, lvar >= 0xD0);
    if (lvar >= 0xE0 && lvar < 0xF0) return integer_value(t, position + 1, n);
    return absent();
}

DecimalNumber raw_value(const TelegramView& t, const RecordSpan& span, int code) {
    const int p = span.data_position;
    if (code == 0xD) return variable_value(t, p);
    if (is_bcd_code(code)) return bcd_value(t, p, span.data_length, true, false);
    if (code == 0x5) return real_value(t, p);
    if (code >= 0x1 && code <= 0x7) return integer_value(t, p, span.data_length);
    return absent();  // no data, selection for readout, special functions
}

DecimalNumber scaled(DecimalNumber v, int exponent, uint32_t multiplier) {
    if (!v.present) return v;
    if (__builtin_mul_overflow(v.mantissa, static_cast<int64_t>(multiplier), &v.mantissa)) return absent();
    v.exponent += exponent;
    if (v.mantissa == 0) v.exponent = 0;
    while (v.mantissa != 0 && v.mantissa % 10 == 0) {
        v.mantissa /= 10;
        ++v.exponent;
    }
    return v;
}

// The powers of ten of the correction VIFEs among the VIFEs the info text shows.
int correction_exponent(const ShownVifes& vifes) {
    int exponent = 0;
    for (int k = 0; k < vifes.count; ++k) {
        // The corrections are all among the codes 0x70..0x7F: no lookup for the others.
        if ((vifes.bytes[k] & 0x70) != 0x70) continue;
        const TextRow* row = find_vife_row(vifes.bytes[k]);
        if (row && row->corrects) exponent += row->correction.of(vifes.bytes[k] & 0x7Fu);
    }
    return exponent;
}

void put_digits(TextWriter<32>& w, int v, int width) {
    char tmp[8];
    auto result = std::to_chars(tmp, tmp + sizeof tmp, v);
    for (int i = static_cast<int>(result.ptr - tmp); i < width; ++i) w.put('0');
    w.put(std::string_view(tmp, static_cast<std::size_t>(result.ptr - tmp)));
}

// Two-digit years 0..80 are 2000..2080 (as EN 13757-3 advises for old meters), 81..99 the
// 1900s; type F may name the century in its hundred-year bits.
int full_year(int year, int hundreds) {
    if (hundreds == 0) return year <= 80 ? 2000 + year : 1900 + year;
    return 1900 + 100 * hundreds + year;
}

int days_in_month(int year, int month) {
    static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : kDays[month - 1];
}

// Type G (date), type F (date and time) and type I (with seconds); empty when flagged invalid, when no calendar has
// it (the bytes stay in the record's data), or of another type.
void date_text(const TelegramView& t, const RecordSpan& span, int code, Text32& date) {
    TextWriter<32> w(date);
    DateFields d;
    if (!read_date_fields(t, span.data_position, code, d) || d.flagged_invalid) return;
    if (d.month < 1 || d.month > 12 || d.year > 99 || d.minute > 59 || d.hour > 23 || d.second > 59) return;
    const int year = full_year(d.year, d.hundreds);
    if (d.day < 1 || d.day > days_in_month(year, d.month)) return;
    put_digits(w, year, 4);
    w.put('-');
    put_digits(w, d.month, 2);
    w.put('-');
    put_digits(w, d.day, 2);
    if (d.minute < 0) return;
    w.put('T');
    put_digits(w, d.hour, 2);
    w.put(':');
    put_digits(w, d.minute, 2);
    if (d.second < 0) return;
    w.put(':');
    put_digits(w, d.second, 2);
}

// The quantities that a plain-text unit names, exact text: a device that has no VIF for what
// it measures (the temperature converter's sensor resistance) still says what it is.
struct PlainTextQuantity {
    const char* unit;
    const char* quantity;
};
constexpr PlainTextQuantity kPlainTextQuantities[] = {
    {"Ohm", "Resistance"},
    {"ohm", "Resistance"},
};

const char* plain_text_quantity(const char* unit) {
    for (const PlainTextQuantity& q : kPlainTextQuantities) {
        if (std::strcmp(unit, q.unit) == 0) return q.quantity;
    }
    return "";
}

// The unit and quantity by the VIF; returns the unit's scale.
TypedUnit type_vif(const TelegramView& t, const RecordSpan& span, TypedRecord& r, VifRows& rows) {
    const uint8_t v = t[span.vif_position];
    rows = VifRows{};
    if (v == 0x7C || v == 0xFC) {
        r.unit = r.description;  // the plain text is the unit
        r.quantity = plain_text_quantity(r.unit.c_str());
        return {"", 0, 1};
    }
    if (v == 0x7F || v == 0xFF) {
        r.quantity = "Manufacturer specific";
        return {"", 0, 1};
    }
    rows = find_vif_rows(v, t[span.vif_position + 1]);
    r.quantity = rows.description ? rows.description->quantity : "Unknown";
    const TypedUnit unit = typed_unit(rows.unit, rows.code);
    r.unit.set(unit.symbol);
    return unit;
}

// DIF 0x0F and 0x1F: the maker's data, everything after the DIF block.
void type_special(const TelegramView& t, const RecordSpan& span, int end, TypedRecord& r) {
    const uint8_t dif = t[span.dif_position];
    r.function_name = "";
    if ((dif & 0x7F) < 0x20) {
        r.quantity = (dif & 0x7F) == 0x1F ? "Manufacturer data, more records follow" : "Manufacturer data";
        r.vif = {span.vif_position, 0};
        r.data = cut(span.vif_position, end - span.vif_position, end);
    } else {
        r.quantity = "Special function";
    }
}

}  // namespace

void decimal_text(const DecimalNumber& number, Text32& text) {
    TextWriter<32> w(text);
    if (!number.present) return;
    const uint64_t magnitude = number.mantissa < 0 ? 0 - static_cast<uint64_t>(number.mantissa)
                                                   : static_cast<uint64_t>(number.mantissa);
    char digits[24];
    const int n = static_cast<int>(std::to_chars(digits, digits + sizeof digits, magnitude).ptr - digits);
    const std::string_view all(digits, static_cast<std::size_t>(n));
    const int e = number.exponent;
    if (number.mantissa < 0) w.put('-');
    if (e >= 0 && n + e <= kLongestPlainDecimal) {
        w.put(all);
        for (int i = 0; i < e; ++i) w.put('0');
    } else if (e < 0 && -e < n) {
        w.put(all.substr(0, static_cast<std::size_t>(n + e)));
        w.put('.');
        w.put(all.substr(static_cast<std::size_t>(n + e)));
    } else if (e < 0 && -e < kLongestPlainDecimal) {
        w.put("0.");
        for (int i = n; i < -e; ++i) w.put('0');
        w.put(all);
    } else {
        w.put(all.substr(0, 1));
        if (n > 1) {
            w.put('.');
            w.put(all.substr(1));
        }
        w.put('e');
        w.put_decimal(e + n - 1);
    }
}

namespace {

// What TypedRecord{} holds, but of each text only its end: zeroing the whole record (1.7 kB)
// cost more than typing a short record.
void reset(TypedRecord& r) {
    r.dif = r.vif = r.data = ByteRange{};
    r.has_fields = false;
    r.fields = DifFields{};
    r.function_name = nullptr;
    r.quantity = nullptr;
    r.unit.clear();
    r.value = DecimalNumber{};
    r.date.clear();
    r.has_text = false;
    r.text.clear();
    r.text_length = 0;
    r.meaning = RecordMeaning{};
    r.description.clear();
    r.display_value.clear();
    r.display_unit.clear();
    r.info.clear();
}

// A value of a maker's block layout: no DIF fields of its own, and no VIF.
void type_maker_field(const RecordSpan& span, const uint8_t* telegram, int length, TypedRecord& r) {
    const TelegramView t{telegram, clamp_length(length)};
    const MakerBlock* block = nullptr;
    const MakerField* field = maker_field_of(telegram, length, span, &block);
    maker_field_texts(telegram, length, span, field, &r.description, &r.display_unit, &r.display_value, &r.info);
    const int end = t.length - 2;
    r.dif = cut(span.dif_position, span.dif_length, end);
    r.vif = {span.vif_position, 0};
    r.data = cut(span.data_position, span.data_length, end);
    r.function_name = "";
    if (!field) {
        r.quantity = "Manufacturer data";
        r.meaning = record_meaning_with(telegram, length, span, nullptr);
        return;
    }
    r.meaning = maker_field_meaning(*block, *field);
    r.quantity = field->quantity.c_str();
    r.unit.set(field->unit);
    const DecimalNumber raw = field->is_unsigned ? number(unsigned_little_endian(t, span.data_position, field->bytes))
                                                 : raw_value(t, span, field->code);
    r.value = scaled(raw, field->scale, 1);
}

// decode_typed_record past the filler, apart so that a filler costs no more than its test.
[[gnu::noinline]] void type_record(int index, const RecordSpan* table, const uint8_t* telegram, int length,
                                   TypedRecord& r) {
    const RecordSpan& span = table[index];
    const TelegramView t{telegram, clamp_length(length)};
    const uint8_t dif = t[span.dif_position];
    reset(r);
    if (span.maker_field > 0) {
        type_maker_field(span, telegram, length, r);
        return;
    }
    const MakerRecord* maker = maker_record_of(telegram, length, span);
    decode_record_with(index, table, telegram, length, maker, &r.description, &r.display_unit, &r.display_value,
                       &r.info);
    const int end = t.length - 2;  // checksum and stop byte follow the records
    r.dif = cut(span.dif_position, span.dif_length, end);
    r.vif = cut(span.vif_position, span.vif_length, end);
    r.data = cut(span.data_position, span.data_length, end);
    r.quantity = "";
    const int code = dif & 0x0F;
    if (code == 0xF || maker) r.meaning = record_meaning_with(telegram, length, span, maker);
    if (code == 0xF) {
        type_special(t, span, end, r);
        return;
    }
    r.has_fields = true;
    r.fields = read_dif_fields(telegram, length, span);
    r.function_name = function_names(r.fields.function).typed;
    if (maker) {
        // The file gives the whole block its meaning: no VIFE of it scales the number further.
        r.quantity = maker->quantity.c_str();
        r.unit.set(maker->unit.c_str());
        if (span.data_position + span.data_length > end) return;
        r.value = scaled(raw_value(t, span, code), maker->scale, 1);
        return;
    }
    VifRows rows;
    const TypedUnit unit = type_vif(t, span, r, rows);
    const uint8_t v = t[span.vif_position];
    // A field cut short by the end of the frame holds no number.
    const bool cut_short = span.data_position + span.data_length > end;
    const bool date = !cut_short && is_date_record(telegram, length, span);
    const bool text = !cut_short && !date && code == 0xD && t[span.data_position] < 0xC0;
    if (cut_short || date || text || v == 0x7F || v == 0xFF) {
        // No number to scale: of the VIFEs only a maker's mark matters, without the walk that
        // collects them.
        r.meaning = vif_meaning(v, rows, is_makers_block(t, span));
        if (date) {
            r.unit.clear();
            date_text(t, span, code, r.date);
        } else if (text) {
            r.has_text = true;
            r.text_length =
                read_plain_text(t, span.data_position, r.text.buf, static_cast<int>(Text255::capacity) - 1);
            r.text.buf[r.text_length] = '\0';
        }
        return;
    }
    const ShownVifes vifes = shown_vifes(t, span);
    r.meaning = vif_meaning(v, rows, vifes.manufacturer_marked);
    // Past the bound of ten VIFEs the data field is not where the chain says; after a VIFE
    // 0x7F/0xFF the data are the maker's.
    if (vifes.manufacturer_marked || scan_vif_block(t, span.vif_position).chain_cut) return;
    r.value = scaled(raw_value(t, span, code), unit.exponent + correction_exponent(vifes), unit.multiplier);
    return;
}

}  // namespace

bool decode_typed_record(int index, const RecordSpan* table, const uint8_t* telegram, int length,
                         TypedRecord& r) {
    if (telegram_byte(telegram, clamp_length(length), table[index].dif_position) == 0x2F) return false;
    type_record(index, table, telegram, length, r);
    return true;
}
