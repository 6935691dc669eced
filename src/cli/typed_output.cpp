#include "cli/typed_output.h"

#include <charconv>
#include <memory>
#include <ostream>

#include "mbus/decode/decode.h"
#include "platform/text.h"

namespace {

using Json = nlohmann::ordered_json;

constexpr int kMaxStatusFlags = 9;

std::string hex_of(const uint8_t* telegram, ByteRange range) {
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

template <std::size_t N>
std::string utf8(const FixedText<N>& text) {
    return cp1252_to_utf8(text.c_str());
}
std::string utf8(const char* text) { return cp1252_to_utf8(text); }

std::string number_text(const DecimalNumber& number) {
    Text32 text;
    decimal_text(number, text);
    return text.c_str();
}

// An integer where the value is whole and fits; otherwise the nearest double of the decimal.
Json json_number(const DecimalNumber& number) {
    if (!number.present) return nullptr;
    int64_t whole = number.mantissa;
    bool fits = number.exponent >= 0;
    for (int i = 0; fits && i < number.exponent; ++i) fits = !__builtin_mul_overflow(whole, 10, &whole);
    if (fits) return whole;
    const std::string text = number_text(number);
    double value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

Json text_or_null(const std::string& text) { return text.empty() ? Json(nullptr) : Json(text); }

Json header_json(const TypedHeader& h) {
    Json header;
    const auto long_only = [&](auto value) { return h.long_header ? Json(value) : Json(nullptr); };
    Json flags = Json::array();
    const char* names[kMaxStatusFlags];
    for (int i = 0, n = status_flag_names(h.status, names, kMaxStatusFlags); h.long_header && i < n; ++i) {
        flags.push_back(names[i]);
    }
    header["id"] = long_only(std::string(h.id));
    header["manufacturer"] = long_only(std::string(h.manufacturer));
    header["version"] = long_only(h.version);
    header["medium"] = long_only(h.medium);
    header["medium_name"] = long_only(utf8(h.medium_name));
    header["access_number"] = long_only(h.access_number);
    header["status"] = long_only(h.status);
    header["status_flags"] = h.long_header ? flags : Json(nullptr);
    header["signature"] = long_only(h.signature);
    header["primary_address"] = h.primary_address;
    header["c_field"] = h.c_field;
    header["ci_field"] = h.ci_field;
    header["acd"] = h.acd;
    header["dfc"] = h.dfc;
    return header;
}

Json record_json(const uint8_t* telegram, const TypedRecord& r, int number, int index) {
    const auto field = [&](auto value) { return r.has_fields ? Json(value) : Json(nullptr); };
    Json record;
    record["telegram"] = number;
    record["record"] = index + 1;
    record["dif"] = hex_of(telegram, r.dif);
    record["vif"] = hex_of(telegram, r.vif);
    record["data"] = hex_of(telegram, r.data);
    record["function"] = field(std::string(r.function_name));
    record["storage"] = field(r.fields.storage_number);
    record["tariff"] = field(r.fields.tariff);
    record["subunit"] = field(r.fields.subunit);
    record["quantity"] = r.quantity;
    record["value"] = json_number(r.value);
    record["unit"] = utf8(r.unit);
    record["date"] = text_or_null(r.date.c_str());
    record["text"] = r.has_text ? Json(utf8(r.text)) : Json(nullptr);
    record["display"] = {{"description", utf8(r.description)},
                         {"value", utf8(r.display_value)},
                         {"unit", utf8(r.display_unit)},
                         {"info", utf8(r.info)}};
    return record;
}

// The records of one telegram in order, fillers left out.
template <class Visit>
bool for_each_record(const uint8_t* telegram, int length, Visit visit) {
    auto table = std::make_unique<RecordSpan[]>(kRecordSpanCapacity);
    auto record = std::make_unique<TypedRecord>();
    int count = 0;
    const bool more = split_records(telegram, length, table.get(), kRecordSpanCapacity, count);
    for (int k = 0; k < count; ++k) {
        if (decode_typed_record(k, table.get(), telegram, length, *record)) visit(*record, k);
    }
    return more;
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

Json telegram_json(const uint8_t* telegram, int length, int number) {
    TypedHeader h;
    decode_typed_header(telegram, length, h);
    Json t;
    t["telegram"] = number;
    t["header"] = header_json(h);
    t["application_error"] =
        h.application_error ? Json{{"code", h.error_code}, {"text", h.error_text}} : Json(nullptr);
    Json records = Json::array();
    bool more = false;
    if (h.long_header) {
        more = for_each_record(telegram, length, [&](const TypedRecord& r, int k) {
            records.push_back(record_json(telegram, r, number, k));
        });
    }
    t["more_records_follow"] = more;
    t["records"] = std::move(records);
    return t;
}

void print_json_document(std::ostream& out, const Json& document) {
    out << document.dump(2, ' ', false, Json::error_handler_t::replace) << '\n';
}

void print_json_line(std::ostream& out, const Json& object) {
    out << object.dump(-1, ' ', false, Json::error_handler_t::replace) << '\n';
}

void print_typed_csv_header(std::ostream& out) {
    out << "secondary,telegram,record,function,storage,tariff,subunit,quantity,value,unit,date,text,dif,vif,data,"
           "description,display_value,display_unit,info\r\n";
}

void print_typed_csv(std::ostream& out, const uint8_t* telegram, int length, int number) {
    TypedHeader h;
    decode_typed_header(telegram, length, h);
    if (!h.long_header) return;
    HeaderTexts texts;
    decode_header(telegram, length, texts);
    const std::string name = csv_field(utf8(texts.secondary_address));
    for_each_record(telegram, length, [&](const TypedRecord& r, int k) {
        const auto field = [&](auto value) { return r.has_fields ? std::to_string(value) : std::string(); };
        out << name << ',' << number << ',' << k + 1 << ',' << r.function_name << ',' << field(r.fields.storage_number)
            << ',' << field(r.fields.tariff) << ',' << field(r.fields.subunit) << ',' << csv_field(r.quantity) << ','
            << number_text(r.value) << ',' << csv_field(utf8(r.unit)) << ',' << r.date.c_str() << ','
            << csv_field(r.has_text ? utf8(r.text) : std::string()) << ',' << hex_of(telegram, r.dif) << ','
            << hex_of(telegram, r.vif) << ',' << hex_of(telegram, r.data) << ',' << csv_field(utf8(r.description))
            << ',' << csv_field(utf8(r.display_value)) << ',' << csv_field(utf8(r.display_unit)) << ','
            << csv_field(utf8(r.info)) << "\r\n";
    });
}

std::string application_error_message(const uint8_t* telegram, int length) {
    TypedHeader h;
    decode_typed_header(telegram, length, h);
    return "application error " + std::to_string(h.error_code) + ": " + h.error_text;
}
