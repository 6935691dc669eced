#include "mbus/commands/readout_export.h"

#include <memory>
#include <ostream>

#include "platform/text.h"

namespace {

template <std::size_t N>
std::string utf8(const FixedText<N>& text) {
    return cp1252_to_utf8(text.c_str());
}

// RFC 4180: a field with a comma, a quote or a line break is quoted, its quotes doubled.
std::string csv_field(const std::string& s) {
    if (s.find_first_of(",\"\r\n") == std::string::npos) return s;
    std::string quoted = "\"";
    for (char c : s) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    return quoted + '"';
}

}  // namespace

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

void write_typed_csv_header(std::ostream& out) {
    out << "secondary,telegram,record,function,storage,tariff,subunit,quantity,value,unit,date,text,dif,vif,data,"
           "description,display_value,display_unit,info\r\n";
}

void write_typed_csv(std::ostream& out, const uint8_t* telegram, int length, int number) {
    TypedHeader h;
    decode_typed_header(telegram, length, h);
    if (!h.long_header) return;
    HeaderTexts texts;
    decode_header(telegram, length, texts);
    const std::string name = csv_field(utf8(texts.secondary_address));
    for_each_typed_record(telegram, length, [&](const TypedRecord& r, int k) {
        const auto field = [&](auto value) { return r.has_fields ? std::to_string(value) : std::string(); };
        Text32 value;
        decimal_text(r.value, value);
        out << name << ',' << number << ',' << k + 1 << ',' << r.function_name << ',' << field(r.fields.storage_number)
            << ',' << field(r.fields.tariff) << ',' << field(r.fields.subunit) << ',' << csv_field(r.quantity) << ','
            << value.c_str() << ',' << csv_field(utf8(r.unit)) << ',' << r.date.c_str() << ','
            << csv_field(r.has_text ? utf8(r.text) : std::string()) << ',' << typed_hex(telegram, r.dif) << ','
            << typed_hex(telegram, r.vif) << ',' << typed_hex(telegram, r.data) << ','
            << csv_field(utf8(r.description)) << ',' << csv_field(utf8(r.display_value)) << ','
            << csv_field(utf8(r.display_unit)) << ',' << csv_field(utf8(r.info)) << "\r\n";
    });
}

void write_readout_csv(std::ostream& out, const ReadoutResult& result) {
    write_typed_csv_header(out);
    const int kept = result.telegram_count < kMaxTelegrams ? result.telegram_count : kMaxTelegrams;
    for (int k = 0; k < kept; ++k) write_typed_csv(out, result.telegrams[k].bytes, result.telegrams[k].length, k + 1);
}
