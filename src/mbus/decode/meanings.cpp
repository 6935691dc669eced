// Which table or maker's file gives a record its meaning, and the maker's records the decoder
// reads in place of manufacturer-specific bytes.
#include "mbus/decode/makers.h"
#include "mbus/decode/record_fields.h"

namespace {

void put_hex_code(TextWriter<255>& w, uint8_t b) {
    w.put("0x");
    static constexpr char kDigits[] = "0123456789ABCDEF";
    w.put(kDigits[b >> 4]);
    w.put(kDigits[b & 0x0F]);
}

constexpr uint8_t kCiLongHeader = 0x72;

// The manufacturer that a long header names; false for another header: only the long header
// names the maker whose file applies.
bool header_maker(const TelegramView& t, char letters[4]) {
    if (t[6] != kCiLongHeader) return false;
    manufacturer_letters(static_cast<uint16_t>(t[11] | t[12] << 8), letters);
    return true;
}

}  // namespace

const MakerRecord* find_maker_record_of(const uint8_t* telegram, int length, const RecordSpan& span) {
    const MakerTables* tables = installed_maker_tables();
    if (!tables || tables->records.empty()) return nullptr;
    const TelegramView t{telegram, clamp_length(length)};
    char letters[4];
    if (span.vif_length > kMaxMakerPatternBytes || (t[span.dif_position] & 0x0F) == 0xF ||
        !header_maker(t, letters) || !is_makers_block(t, span)) {
        return nullptr;
    }
    uint8_t block[kMaxMakerPatternBytes];
    for (int k = 0; k < span.vif_length; ++k) block[k] = t[span.vif_position + k];
    return find_maker_record(*tables, letters, t[13], t[14], block, span.vif_length);
}

void put_maker_unit(TextWriter<255>& w, int scale, const std::string& unit) {
    if (!unit.empty()) {
        scaled_unit(w, scale, 0, unit);
    } else if (scale != 0) {
        put_power_of_ten(w, scale, 0, 0);
    }
}

const MakerBlock* maker_block_of(const uint8_t* telegram, int length, const RecordSpan& span) {
    const MakerTables* tables = installed_maker_tables();
    if (!tables || tables->blocks.empty()) return nullptr;
    const TelegramView t{telegram, clamp_length(length)};
    // The maker's data: everything after the DIF, up to the checksum.
    const uint8_t dif = t[span.dif_position];
    const int at = span.vif_position, end = t.length - 2;
    char letters[4];
    if (dif != 0x0F && dif != 0x1F) return nullptr;
    if (at >= end || !header_maker(t, letters)) return nullptr;
    return find_maker_block(*tables, letters, t[13], t[14], telegram + at, end - at);
}

const MakerField* maker_field_of(const uint8_t* telegram, int length, const RecordSpan& span,
                                 const MakerBlock** block) {
    const MakerBlock* b = span.maker_field > 0 ? maker_block_of(telegram, length, span) : nullptr;
    if (!b || span.maker_field > b->fields.size()) return nullptr;
    if (block) *block = b;
    return &b->fields[span.maker_field - 1u];
}

RecordMeaning maker_field_meaning(const MakerBlock& block, const MakerField& field) {
    RecordMeaning m{};
    m.source = MeaningSource::maker_file;
    m.file = block.file;
    m.line = field.line;
    return m;
}

RecordMeaning record_meaning(const uint8_t* telegram, int length, const RecordSpan& span) {
    return record_meaning_with(telegram, length, span, maker_record_of(telegram, length, span));
}

RecordMeaning record_meaning_with(const uint8_t* telegram, int length, const RecordSpan& span,
                                  const MakerRecord* maker) {
    const TelegramView t{telegram, clamp_length(length)};
    const MakerBlock* block = nullptr;
    if (const MakerField* field = maker_field_of(telegram, length, span, &block)) return maker_field_meaning(*block, *field);
    RecordMeaning m{};
    if ((t[span.dif_position] & 0x0F) == 0xF) {
        m.source = MeaningSource::special_function;
        return m;
    }
    if (maker) {
        m.source = MeaningSource::maker_file;
        m.vif = t[span.vif_position];
        m.file = maker->file;
        m.line = maker->line;
        return m;
    }
    return vif_meaning(t[span.vif_position], find_vif_rows(t[span.vif_position], t[span.vif_position + 1]),
                       is_makers_block(t, span));
}

RecordMeaning vif_meaning(uint8_t v, const VifRows& rows, bool makers_block) {
    RecordMeaning m{};
    m.vif = v;
    if (v == 0x7C || v == 0xFC) {
        m.source = MeaningSource::plain_text;
    } else if (makers_block) {
        m.source = MeaningSource::manufacturer;
    } else {
        m.code = static_cast<uint8_t>(rows.code);
        m.source = !rows.description ? MeaningSource::unknown_code
                   : v == 0xFD       ? MeaningSource::fd_table
                   : v == 0xFB       ? MeaningSource::fb_table
                                     : MeaningSource::primary_table;
    }
    return m;
}

void meaning_text(const RecordMeaning& m, Text255& text) {
    TextWriter<255> w(text);
    switch (m.source) {
        case MeaningSource::none: break;
        case MeaningSource::primary_table: w.put("EN 13757-3 table of primary VIFs"); break;
        case MeaningSource::fd_table: w.put("EN 13757-3 table behind VIF 0xFD"); break;
        case MeaningSource::fb_table: w.put("EN 13757-3 table behind VIF 0xFB"); break;
        case MeaningSource::plain_text: w.put("plain-text VIF: the meter names its unit"); break;
        case MeaningSource::maker_file:
            w.put("maker file ");
            w.put(m.file ? m.file : "");
            w.put(", line ");
            w.put_decimal(m.line);
            break;
        case MeaningSource::unknown_code:
            w.put("unknown: VIF ");
            put_hex_code(w, m.vif);
            if (m.vif == 0xFD || m.vif == 0xFB) {
                w.put(" code ");
                put_hex_code(w, m.code);
            }
            w.put(" is in no EN 13757-3 table");
            break;
        case MeaningSource::manufacturer:
            w.put("unknown: manufacturer-specific, and no maker file knows this block");
            break;
        case MeaningSource::special_function: w.put("special function: the DIF carries no VIF"); break;
    }
}
