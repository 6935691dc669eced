// The four texts of one data record, in the order that lets special records end early.
#include "mbus/decode/makers.h"
#include "mbus/decode/record_fields.h"

namespace {

void put_vife(TextWriter<255>& w, uint8_t vife) {
    w.put(" / ");
    put_vife_text(w, vife);
}

}  // namespace

void hex_bytes_text(const uint8_t* bytes, int count, Text255& text) {
    TextWriter<255> w(text);
    for (int i = 0; i < count && !w.full(); ++i) {
        w.put_hex2(bytes[i]);
        w.put(' ');
    }
}

namespace {

// "value actual / device 0 / tariff 0 / storage 0": what the DIF block says.
[[gnu::always_inline]] inline void put_dif_fields(TextWriter<255>& w, const uint8_t* telegram, int length,
                                                const RecordSpan& span) {
    const DifFields f = read_dif_fields(telegram, length, span);
    w.put(function_names(f.function).display);
    w.put(" / device ");
    w.put_unsigned(f.subunit);
    w.put(" / tariff ");
    w.put_unsigned(f.tariff);
    w.put(" / storage ");
    w.put_unsigned(f.storage_number);
}

}  // namespace

bool record_info_text(const uint8_t* telegram, int length, const RecordSpan& span, Text255& info) {
    const TelegramView t{telegram, length};
    TextWriter<255> w(info);
    const uint8_t dif = t[span.dif_position];
    if (dif == 0x0F || dif == 0x1F) {
        w.put("manufacturer-specific");
        return false;
    }
    put_dif_fields(w, telegram, length, span);

    const uint8_t v = t[span.vif_position];
    const ShownVifes vifes = shown_vifes(t, span);
    if (v == 0x7C) {
        put_vife(w, 0x7C);
    } else if (v == 0xFC) {
        put_vife(w, vifes.last_of_chain);
    } else {
        for (int k = 0; k < vifes.count && !w.full(); ++k) put_vife(w, vifes.bytes[k]);
    }
    return true;
}

void decode_record(int index, const RecordSpan* table, const uint8_t* telegram, int length,
                   Text255* description, Text255* unit, Text255* value, Text255* record_info) {
    if (index < 0 || !table) return;
    decode_record_with(index, table, telegram, length, maker_record_of(telegram, length, table[index]), description,
                       unit, value, record_info);
}

void decode_record_with(int index, const RecordSpan* table, const uint8_t* telegram, int length,
                        const MakerRecord* maker, Text255* description, Text255* unit, Text255* value,
                        Text255* record_info) {
    const RecordSpan& span = table[index];
    if (span.maker_field > 0) {
        maker_field_texts(telegram, length, span, maker_field_of(telegram, length, span, nullptr), description, unit,
                          value, record_info);
        return;
    }
    if (value && !value_text(telegram, length, span, *value)) {
        if (description) description->set("telegram end");
        if (unit) unit->set("-");
        if (record_info) record_info->set("-");
        return;
    }
    if (maker) {
        if (description) description->set(maker->name.c_str());
        if (unit) {
            TextWriter<255> w(*unit);
            put_maker_unit(w, maker->scale, maker->unit);
        }
        // The block's VIFEs are the maker's: no EN VIFE text names them.
        if (record_info) {
            TextWriter<255> w(*record_info);
            put_dif_fields(w, telegram, length, span);
        }
        return;
    }
    if (description && !describe_vif(telegram, length, span, *description)) {
        if (value) {
            // The bytes through the accessor: the field may run past the telegram. Only the
            // bytes that fit the text are needed.
            const TelegramView t{telegram, length};
            constexpr int kMaxShown = (Text255::capacity - 1 + 2) / 3;
            uint8_t bytes[kMaxShown];
            const int n = span.data_length < kMaxShown ? span.data_length : kMaxShown;
            for (int i = 0; i < n; ++i) bytes[i] = t[span.data_position + i];
            hex_bytes_text(bytes, n, *value);
        }
        if (unit) unit->set("-");
        if (record_info) record_info->set("-");
        return;
    }
    if (unit) unit_text(telegram, length, span, *unit);
    if (record_info) record_info_text(telegram, length, span, *record_info);
}

// A value of a maker's block layout: its name, its value as its type reads, its unit.
void maker_field_texts(const uint8_t* telegram, int length, const RecordSpan& span, const MakerField* field,
                       Text255* description, Text255* unit, Text255* value, Text255* record_info) {
    if (!field) {
        // Other tables were installed since the split: nothing says what these bytes are.
        if (description) description->set("manufacturer-specific");
        if (unit) unit->set("-");
        if (value) value->set("-");
        if (record_info) record_info->set("-");
        return;
    }
    if (description) description->set(field->name);
    if (value) maker_field_value_text(TelegramView{telegram, clamp_length(length)}, span, *field, *value);
    if (unit) {
        TextWriter<255> w(*unit);
        put_maker_unit(w, field->scale, field->unit);
    }
    if (record_info) {
        TextWriter<255> w(*record_info);
        w.put("manufacturer data at ");
        w.put_unsigned(static_cast<unsigned>(field->at));
    }
}
