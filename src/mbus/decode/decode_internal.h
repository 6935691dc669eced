#pragma once
// Private to the decoder: the text writer, the range tables and their one lookup, and the
// helpers the public functions share. Tests include it to check the tables.
#include <charconv>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

#include "mbus/decode/decode.h"

struct MakerBlock;
struct MakerField;
struct MakerRecord;
struct MakerTables;

// The decoder looks at no more than this many bytes of a buffer, which keeps every position it
// computes within the 16-bit fields of RecordSpan (a record reaches at most ~3000 bytes further).
inline constexpr int kMaxTelegramLength = 60000;

inline int clamp_length(int length) {
    return length < 0 ? 0 : length > kMaxTelegramLength ? kMaxTelegramLength : length;
}

// Bytes of one telegram, read through telegram_byte: 0 at or past the length.
struct TelegramView {
    const uint8_t* bytes;
    int length;
    uint8_t operator[](int position) const { return telegram_byte(bytes, length, position); }
};

// Writes a FixedText from its start, keeping it terminated after every step and cutting at its
// capacity. Numbers never go through the C
// locale, so "." stays the decimal point whatever the process locale is.
template <std::size_t N>
class TextWriter {
public:
    explicit TextWriter(FixedText<N>& text) : buf_(text.buf) { buf_[0] = '\0'; }

    bool full() const { return used_ == N - 1; }

    void put(char c) {
        if (full()) return;
        buf_[used_++] = c;
        buf_[used_] = '\0';
    }
    void put(std::string_view text) {
        std::size_t n = text.size() < N - 1 - used_ ? text.size() : N - 1 - used_;
        std::memcpy(buf_ + used_, text.data(), n);
        used_ += n;
        buf_[used_] = '\0';
    }
    void put(const char* text) { put(std::string_view(text)); }
    void put_decimal(int64_t v) { put_number(v); }
    void put_unsigned(uint64_t v) { put_number(v); }
    // Two lowercase hexadecimal digits, as "%02x".
    void put_hex2(uint8_t b) {
        static constexpr char kDigits[] = "0123456789abcdef";
        const char digits[2] = {kDigits[b >> 4], kDigits[b & 0x0F]};
        put(std::string_view(digits, 2));
    }

private:
    template <class Int>
    void put_number(Int v) {
        char tmp[24];
        auto result = std::to_chars(tmp, tmp + sizeof tmp, v);
        put(std::string_view(tmp, static_cast<std::size_t>(result.ptr - tmp)));
    }

    char* buf_;
    std::size_t used_ = 0;
};

// "%f"-style text of a real, six decimals, independent of the locale.
void put_fixed(TextWriter<255>& w, double v);
// 10 to the power exponent as "%*.*f" would write it, with at least -exponent decimals so that
// a small factor never reads as zero.
void put_power_of_ten(TextWriter<255>& w, int exponent, int decimals, int width);

// A code range of one table row. Rows of a table are ordered and do not overlap.
struct CodeRange {
    uint8_t first;
    uint8_t last;
};

// The one lookup of every table: the row whose range holds code, or nullptr.
template <class Row>
constexpr const Row* find_row(std::span<const Row> rows, unsigned code) {
    std::size_t lo = 0, hi = rows.size();
    while (lo < hi) {  // first row whose range ends at or after code
        std::size_t mid = (lo + hi) / 2;
        if (rows[mid].range.last < code) {
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    return lo < rows.size() && rows[lo].range.first <= code ? &rows[lo] : nullptr;
}

template <class Row>
constexpr bool ranges_ordered(std::span<const Row> rows) {
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (rows[i].range.first > rows[i].range.last) return false;
        if (i > 0 && rows[i - 1].range.last >= rows[i].range.first) return false;
    }
    return true;
}

// What follows the fixed part of a description or VIFE text, from the looked-up code.
enum class Fill : uint8_t {
    none,
    time_unit,    // time_unit_name(code AND 3)
    period_unit,  // period_unit_name(code AND 3)
    channel,      // code AND 1 in decimal
    correction,   // the row's correction factor, six decimals
};

// A power of ten by the looked-up code: 10^((code AND mask) + base).
struct CodeExponent {
    uint8_t mask;
    int8_t base;
    int of(unsigned code) const { return static_cast<int>(code & mask) + base; }
};

struct TextRow {
    CodeRange range;
    std::string_view text;
    Fill fill;
    // Typed side. Description tables: the English name of the quantity. VIFE table: the
    // correction factor that the VIFE applies to the value, if it is one.
    const char* quantity;
    bool corrects;
    CodeExponent correction;
};

enum class UnitKind : uint8_t {
    scaled,     // scaled_unit(code AND mask, base, word)
    power,      // 10^((code AND mask) + base) with decimals and width, then " word" if any
    time_unit,  // time_unit_name(code AND 3)
    word,       // the word alone
    none,       // no unit text; the row is there for the typed unit only
};

// How the typed unit follows from the code, beside the display's unit.
enum class Measure : uint8_t {
    fixed,        // the symbol with the row's multiplier
    time_unit,    // seconds: 1, 60, 3600 or 86400 by code AND 3
    period_unit,  // hours and days as seconds, then "month", "year", by code AND 3
};

struct UnitRow {
    CodeRange range;
    UnitKind kind;
    uint8_t mask;
    int8_t base;
    uint8_t decimals;
    uint8_t width;
    std::string_view word;
    // Typed side: the plain symbol, the powers of ten between the display's unit and it
    // (MWh to Wh: 6), and a whole factor where the symbol is not a power of ten away.
    Measure measure;
    const char* symbol;
    int8_t shift;
    uint32_t multiplier;
};

// The typed unit of a record: value = number x multiplier x 10^exponent, in symbol.
struct TypedUnit {
    const char* symbol;
    int exponent;
    uint32_t multiplier;
};

struct NameRow {
    CodeRange range;
    const char* name;
};

struct DecodeTables {
    std::span<const TextRow> primary_descriptions;  // VIF AND 0x7F
    std::span<const TextRow> fd_descriptions;       // behind VIF 0xFD
    std::span<const TextRow> fb_descriptions;       // behind VIF 0xFB
    std::span<const TextRow> vife_states;           // VIFE AND 0x1F when bits 5 and 6 are clear
    std::span<const TextRow> vife_texts;            // VIFE AND 0x7F otherwise
    std::span<const UnitRow> primary_units;
    std::span<const UnitRow> fd_units;
    std::span<const UnitRow> fb_units;
};
const DecodeTables& decode_tables();

// The text of a row for the looked-up code; nothing for no row.
void put_row_text(TextWriter<255>& w, const TextRow* row, unsigned code);
void put_unit(TextWriter<255>& w, const UnitRow* row, unsigned code);
void put_vife_text(TextWriter<255>& w, uint8_t vife);

// The description row and the unit row of a record's VIF (either may be nullptr), and the
// code they were looked up with. Plain-text and manufacturer VIFs have neither.
struct VifRows {
    const TextRow* description;
    const UnitRow* unit;
    unsigned code;
};
VifRows find_vif_rows(uint8_t vif, uint8_t extension);
// The VIFE row for one VIFE byte, or nullptr.
const TextRow* find_vife_row(uint8_t vife);
TypedUnit typed_unit(const UnitRow* row, unsigned code);
// True for a record whose value text is a date (and whose typed value is its date).
bool is_date_record(const uint8_t* telegram, int length, const RecordSpan& span);

// The unit word with its power of ten 10^(n - base): "0.001 Wh", "Wh", "1000 Wh".
void scaled_unit(TextWriter<255>& w, int n, int base, std::string_view word);
// Replaces the value text of a date or date-and-time record; leaves any other record alone.
void apply_date_format(const uint8_t* telegram, int length, const RecordSpan& span, Text255& value);

// The maker's record that gives this record its meaning, from the installed tables; nullptr
// when none does (no tables, no long header naming the maker, or no file knows the block).
const MakerRecord* find_maker_record_of(const uint8_t* telegram, int length, const RecordSpan& span);
const MakerTables* installed_maker_tables();
inline const MakerRecord* maker_record_of(const uint8_t* telegram, int length, const RecordSpan& span) {
    return installed_maker_tables() ? find_maker_record_of(telegram, length, span) : nullptr;
}
// A maker's unit with its power of ten: "0.1 %", "1000 W", "Hz", "0.001" for no unit.
void put_maker_unit(TextWriter<255>& w, int scale, const std::string& unit);

// The block layout that the installed tables give the data of a DIF 0x0F/0x1F record (span),
// or nullptr; and the field a maker_field span stands for, with its block (nullptr for none,
// as when other tables were installed since the split).
const MakerBlock* maker_block_of(const uint8_t* telegram, int length, const RecordSpan& span);
const MakerField* maker_field_of(const uint8_t* telegram, int length, const RecordSpan& span,
                                 const MakerBlock** block);
// The value text of a maker's field, read as its type says.
void maker_field_value_text(const TelegramView& t, const RecordSpan& span, const MakerField& field, Text255& value);
// The four texts of a maker_field span, from its field as maker_field_of found it (nullptr: none).
void maker_field_texts(const uint8_t* telegram, int length, const RecordSpan& span, const MakerField* field,
                       Text255* description, Text255* unit, Text255* value, Text255* record_info);
RecordMeaning maker_field_meaning(const MakerBlock& block, const MakerField& field);
// record_meaning and decode_record with the maker's record already looked up (or nullptr).
RecordMeaning record_meaning_with(const uint8_t* telegram, int length, const RecordSpan& span,
                                  const MakerRecord* maker);
void decode_record_with(int index, const RecordSpan* table, const uint8_t* telegram, int length,
                        const MakerRecord* maker, Text255* description, Text255* unit, Text255* value,
                        Text255* record_info);
// The meaning of a record that no maker's file gives, from its VIF rows.
// makers_block: the block is the maker's (is_makers_block).
RecordMeaning vif_meaning(uint8_t vif, const VifRows& rows, bool makers_block);
