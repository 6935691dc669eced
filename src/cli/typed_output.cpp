#include "cli/typed_output.h"

#include <charconv>
#include <cmath>
#include <utility>
#include <memory>
#include <ostream>

#include "mbus/commands/readout_export.h"
#include "mbus/decode/decode.h"
#include "platform/text.h"

namespace {

using Json = nlohmann::ordered_json;

constexpr int kMaxStatusFlags = 9;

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

// Integers up to this magnitude are exact in a double.
constexpr int64_t kLargestExactInteger = int64_t{1} << 53;

// The decimal without trailing zeros in its mantissa.
std::pair<int64_t, int> normalised(int64_t mantissa, int exponent) {
    while (mantissa != 0 && mantissa % 10 == 0) {
        mantissa /= 10;
        ++exponent;
    }
    return {mantissa, mantissa == 0 ? 0 : exponent};
}

// The shortest decimal that reads back as the double, as mantissa and exponent.
std::pair<int64_t, int> shortest_decimal(double value) {
    char tmp[32];
    const auto end = std::to_chars(tmp, tmp + sizeof tmp, value, std::chars_format::scientific).ptr;
    int64_t mantissa = 0;
    int exponent = 0, decimals = 0;
    bool after_point = false;
    const char* p = tmp;
    const bool negative = *p == '-';
    for (p += negative; p < end && *p != 'e'; ++p) {
        if (*p == '.') {
            after_point = true;
            continue;
        }
        mantissa = mantissa * 10 + (*p - '0');
        decimals += after_point;
    }
    if (p < end) std::from_chars(p + 1 + (p[1] == '+'), end, exponent);
    return normalised(negative ? -mantissa : mantissa, exponent - decimals);
}

// The decimal as CSV writes it: a JSON number where a reader's double gives it back (an
// integer up to 2^53, a decimal whose nearest double is shortest written as the same decimal),
// otherwise a text of the exact decimal.
Json json_number(const DecimalNumber& number) {
    if (!number.present) return nullptr;
    int64_t whole = number.mantissa;
    bool fits = number.exponent >= 0;
    for (int i = 0; fits && i < number.exponent; ++i) fits = !__builtin_mul_overflow(whole, 10, &whole);
    if (fits && whole <= kLargestExactInteger && whole >= -kLargestExactInteger) return whole;
    const std::string text = number_text(number);
    double value = 0;
    const auto parsed = std::from_chars(text.data(), text.data() + text.size(), value);
    const bool exact = parsed.ec == std::errc() && std::isfinite(value) && !fits &&
                       shortest_decimal(value) == normalised(number.mantissa, number.exponent);
    return exact ? Json(value) : Json(text);
}

Json header_json(const TypedHeader& h) {
    Json header;
    const auto long_only = [&](auto value) { return h.long_header ? Json(value) : Json(nullptr); };
    // The short header (CI 0x7A) sends these three as well; no header (CI 0x78) none of them.
    const bool sent = h.long_header || h.short_header;
    const auto sent_only = [&](auto value) { return sent ? Json(value) : Json(nullptr); };
    Json flags = Json::array();
    const char* names[kMaxStatusFlags];
    for (int i = 0, n = status_flag_names(h.status, names, kMaxStatusFlags); sent && i < n; ++i) {
        flags.push_back(names[i]);
    }
    header["id"] = long_only(std::string(h.id));
    header["manufacturer"] = long_only(std::string(h.manufacturer));
    header["version"] = long_only(h.version);
    header["medium"] = long_only(h.medium);
    header["medium_name"] = long_only(utf8(h.medium_name));
    header["access_number"] = sent_only(h.access_number);
    header["status"] = sent_only(h.status);
    header["status_flags"] = sent ? flags : Json(nullptr);
    header["signature"] = sent_only(h.signature);
    header["primary_address"] = h.primary_address;
    header["c_field"] = h.c_field;
    header["ci_field"] = h.ci_field;
    header["acd"] = h.acd;
    header["dfc"] = h.dfc;
    return header;
}

Json export_json(const ExportValue& v) {
    switch (v.kind) {
        case ExportValue::Kind::null: return nullptr;
        case ExportValue::Kind::integer: return v.integer;
        case ExportValue::Kind::number: return json_number(v.number);
        case ExportValue::Kind::text: return v.text;
    }
    return nullptr;
}

// The export fields but the CSV's own, those of the display inside "display".
Json record_json(const uint8_t* telegram, const TypedRecord& r, int number, int index) {
    static const std::string kNoSecondary;
    const ExportedRecord exported{telegram, r, number, index, kNoSecondary};
    Json record, display;
    for (const ExportField& f : export_fields()) {
        if (f.place == ExportPlace::csv_only) continue;
        (f.place == ExportPlace::display ? display : record)[f.key] = export_json(f.value(exported));
    }
    record["display"] = std::move(display);
    return record;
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
    if (h.variable_data) {
        more = for_each_typed_record(telegram, length, [&](const TypedRecord& r, int k) {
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

JsonListDocument::JsonListDocument(std::ostream& out, const char* key) : out_(out) {
    // print_json_document's opening, the list's key dumped as JSON dumps keys.
    out_ << "{\n  \"format\": " << kJsonFormat << ",\n  " << Json(key).dump() << ": [";
}

JsonListDocument::~JsonListDocument() { finish(); }

void JsonListDocument::add(const Json& item) {
    const std::string text = item.dump(2, ' ', false, Json::error_handler_t::replace);
    out_ << (items_++ == 0 ? "\n" : ",\n") << "    ";
    // Two levels in: every line of the item four blanks further. Texts hold no raw line breaks.
    for (char c : text) {
        out_ << c;
        if (c == '\n') out_ << "    ";
    }
}

void JsonListDocument::finish() {
    if (finished_) return;
    finished_ = true;
    out_ << (items_ == 0 ? "]\n}\n" : "\n  ]\n}\n");
}

void print_json_line(std::ostream& out, const Json& object) {
    out << object.dump(-1, ' ', false, Json::error_handler_t::replace) << '\n';
}

std::string application_error_message(const uint8_t* telegram, int length) {
    TypedHeader h;
    decode_typed_header(telegram, length, h);
    return "application error " + std::to_string(h.error_code) + ": " + h.error_text;
}
