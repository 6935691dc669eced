#include "mbus/commands/readout_export.h"

#include <memory>
#include <ostream>

#include "platform/text.h"

namespace {

template <std::size_t N>
std::string utf8(const FixedText<N>& text) {
    return cp1252_to_utf8(text.c_str());
}

}  // namespace

std::string csv_field(const std::string& s) {
    if (s.find_first_of(",\"\r\n") == std::string::npos) return s;
    std::string quoted = "\"";
    for (char c : s) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    return quoted + '"';
}

std::string typed_hex(const uint8_t* telegram, ByteRange range) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(2u * range.length);
    for (int i = 0; i < range.length; ++i) {
        const uint8_t b = telegram[range.position + i];
        out += kDigits[b >> 4];
        out += kDigits[b & 0x0F];
    }
    return out;
}

bool for_each_typed_record(const uint8_t* telegram, int length,
                           const std::function<void(const TypedRecord&, int)>& visit) {
    auto table = std::make_unique<RecordSpan[]>(kRecordSpanCapacity);
    auto record = std::make_unique<TypedRecord>();
    int count = 0;
    const bool more = split_records(telegram, length, table.get(), kRecordSpanCapacity, count);
    for (int k = 0; k < count; ++k) {
        if (decode_typed_record(k, table.get(), telegram, length, *record)) visit(*record, k);
    }
    return more;
}

namespace {

struct SpanTable {
    std::unique_ptr<RecordSpan[]> spans = std::make_unique<RecordSpan[]>(kRecordSpanCapacity);
    int count = 0;
    bool more = false;
    explicit SpanTable(const ReceivedTelegram& t)
        : more(split_records(t.bytes, t.length, spans.get(), kRecordSpanCapacity, count)) {}
};

}  // namespace

void for_each_row(const ReceivedTelegram& telegram, int number, const std::function<void(const RecordRow&)>& visit) {
    const SpanTable table(telegram);
    auto row = std::make_unique<RecordRow>();
    for (int k = 0; k < table.count; ++k) {
        *row = RecordRow{};
        row->telegram_number = number;
        row->record_number = k + 1;
        decode_record(k, table.spans.get(), telegram.bytes, telegram.length, &row->description, &row->unit,
                      &row->value, &row->record_info);
        row->meaning = record_meaning(telegram.bytes, telegram.length, table.spans[k]);
        visit(*row);
    }
}

bool more_records_follow(const ReceivedTelegram& telegram) { return SpanTable(telegram).more; }

bool readout_record_value(const ReadoutResult& result, int index, DecimalNumber& value) {
    for (int k = 0; k < result.telegram_count && k < kMaxTelegrams && index >= 0; ++k) {
        const ReceivedTelegram& t = result.telegrams[k];
        const SpanTable table(t);
        if (index >= table.count) {
            index -= table.count;
            continue;
        }
        auto record = std::make_unique<TypedRecord>();
        if (!decode_typed_record(index, table.spans.get(), t.bytes, t.length, *record)) return false;
        value = record->value;
        return value.present;
    }
    return false;
}

namespace {

using Kind = ExportValue::Kind;

ExportValue integer(int64_t v) { return {Kind::integer, v, {}, {}}; }
ExportValue text(std::string v) { return {Kind::text, 0, {}, std::move(v)}; }
ExportValue field(const ExportedRecord& e, int64_t v) { return e.record.has_fields ? integer(v) : ExportValue{}; }
ExportValue hex(const ExportedRecord& e, ByteRange range) { return text(typed_hex(e.telegram, range)); }

template <std::size_t N>
ExportValue utf8_text(const FixedText<N>& t) {
    return text(utf8(t));
}

constexpr ExportField kExportFields[] = {
    {"secondary", "secondary", ExportPlace::csv_only, [](const ExportedRecord& e) { return text(e.secondary); }},
    {"telegram", "telegram", ExportPlace::record, [](const ExportedRecord& e) { return integer(e.telegram_number); }},
    {"record", "record", ExportPlace::record, [](const ExportedRecord& e) { return integer(e.index + 1); }},
    {"function", "function", ExportPlace::record,
     [](const ExportedRecord& e) { return e.record.has_fields ? text(e.record.function_name) : ExportValue{}; }},
    {"storage", "storage", ExportPlace::record,
     [](const ExportedRecord& e) { return field(e, static_cast<int64_t>(e.record.fields.storage_number)); }},
    {"tariff", "tariff", ExportPlace::record, [](const ExportedRecord& e) { return field(e, e.record.fields.tariff); }},
    {"subunit", "subunit", ExportPlace::record, [](const ExportedRecord& e) { return field(e, e.record.fields.subunit); }},
    {"quantity", "quantity", ExportPlace::record,
     [](const ExportedRecord& e) { return text(cp1252_to_utf8(e.record.quantity)); }},
    {"value", "value", ExportPlace::record,
     [](const ExportedRecord& e) { return e.record.value.present ? ExportValue{Kind::number, 0, e.record.value, {}} : ExportValue{}; }},
    {"unit", "unit", ExportPlace::record, [](const ExportedRecord& e) { return utf8_text(e.record.unit); }},
    {"date", "date", ExportPlace::record,
     [](const ExportedRecord& e) { return e.record.date.empty() ? ExportValue{} : utf8_text(e.record.date); }},
    {"text", "text", ExportPlace::record,
     [](const ExportedRecord& e) {
         const auto length = static_cast<std::size_t>(e.record.text_length);
         return e.record.has_text ? text(cp1252_to_utf8(std::string_view(e.record.text.buf, length))) : ExportValue{};
     }},
    {"dif", "dif", ExportPlace::record, [](const ExportedRecord& e) { return hex(e, e.record.dif); }},
    {"vif", "vif", ExportPlace::record, [](const ExportedRecord& e) { return hex(e, e.record.vif); }},
    {"data", "data", ExportPlace::record, [](const ExportedRecord& e) { return hex(e, e.record.data); }},
    {"description", "description", ExportPlace::display,
     [](const ExportedRecord& e) { return utf8_text(e.record.description); }},
    {"display_value", "value", ExportPlace::display,
     [](const ExportedRecord& e) { return utf8_text(e.record.display_value); }},
    {"display_unit", "unit", ExportPlace::display, [](const ExportedRecord& e) { return utf8_text(e.record.display_unit); }},
    {"info", "info", ExportPlace::display, [](const ExportedRecord& e) { return utf8_text(e.record.info); }},
    {"source", "source", ExportPlace::record,
     [](const ExportedRecord& e) {
         Text255 source;
         meaning_text(e.record.meaning, source);
         return utf8_text(source);
     }},
};

std::string csv_text(const ExportValue& v) {
    switch (v.kind) {
        case Kind::null: return "";
        case Kind::integer: return std::to_string(v.integer);
        case Kind::number: {
            Text32 t;
            decimal_text(v.number, t);
            return t.c_str();
        }
        case Kind::text: return csv_field(v.text);
    }
    return "";
}

}  // namespace

std::span<const ExportField> export_fields() { return kExportFields; }

void write_typed_csv_header(std::ostream& out, const std::string& leading, const std::string& trailing) {
    if (!leading.empty()) out << csv_field(leading);
    const char* separator = leading.empty() ? "" : ",";
    for (const ExportField& f : kExportFields) {
        out << separator << f.column;
        separator = ",";
    }
    if (!trailing.empty()) out << ',' << csv_field(trailing);
    out << "\r\n";
}

void write_typed_csv(std::ostream& out, const uint8_t* telegram, int length, int number, const std::string& leading,
                     const std::string& trailing) {
    TypedHeader h;
    decode_typed_header(telegram, length, h);
    if (!h.variable_data) return;
    HeaderTexts texts;
    decode_header(telegram, length, texts);
    const std::string secondary = utf8(texts.secondary_address);
    for_each_typed_record(telegram, length, [&](const TypedRecord& r, int k) {
        const ExportedRecord record{telegram, r, number, k, secondary};
        if (!leading.empty()) out << csv_field(leading);
        const char* separator = leading.empty() ? "" : ",";
        for (const ExportField& f : kExportFields) {
            out << separator << csv_text(f.value(record));
            separator = ",";
        }
        if (!trailing.empty()) out << ',' << csv_field(trailing);
        out << "\r\n";
    });
}

void write_readout_csv(std::ostream& out, const ReadoutResult& result) {
    write_typed_csv_header(out);
    const int kept = result.telegram_count < kMaxTelegrams ? result.telegram_count : kMaxTelegrams;
    for (int k = 0; k < kept; ++k) write_typed_csv(out, result.telegrams[k].bytes, result.telegrams[k].length, k + 1);
}
