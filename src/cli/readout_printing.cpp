// A readout printed: readable lines, the analysis window's texts, or the JSON and CSV forms of
// `tarvo-cli decode`, each from every telegram kept.
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>
#include <ostream>

#include "cli/read_command.h"
#include "cli/typed_output.h"
#include "mbus/commands/readout_export.h"
#include "mbus/decode/decode.h"
#include "mbus/link/transact.h"
#include "platform/text.h"

bool refused_by_application(const ReadoutResult& result) {
    auto link = std::make_unique<LinkContext>();
    std::memcpy(link->rx, result.refused.bytes, static_cast<std::size_t>(result.refused.length));
    link->rx_length = result.refused.length;
    return is_application_error_answer(*link);
}

namespace {

std::string utf8(const char* text) { return cp1252_to_utf8(text); }

// "45712309-QQX-20-4", the search's form, from the typed header.
std::string secondary_of(const TypedHeader& h) {
    return std::string(h.id) + "-" + h.manufacturer + "-" + std::to_string(h.version) + "-" + std::to_string(h.medium);
}

// "telegram 1: 45712309-QQX-20-4, Heat (outlet), primary address 3, access number 17", the status
// bits only where one is set.
void print_header_line(std::ostream& out, const ReceivedTelegram& t, int number) {
    TypedHeader h;
    decode_typed_header(t.bytes, t.length, h);
    out << "telegram " << number << ": ";
    if (h.application_error) {
        out << application_error_message(t.bytes, t.length) << '\n';
        return;
    }
    if (!h.long_header) {
        // CI 0x7A sends its access number and status without an address; CI 0x78 neither.
        out << "no address in the header, primary address " << int{h.primary_address};
        if (h.short_header) out << ", access number " << int{h.access_number};
    } else {
        out << secondary_of(h) << ", " << utf8(h.medium_name) << ", primary address " << int{h.primary_address}
            << ", access number " << int{h.access_number};
    }
    const char* names[9];
    const int flags = h.long_header || h.short_header ? status_flag_names(h.status, names, 9) : 0;
    for (int i = 0; i < flags; ++i) out << (i == 0 ? ", status: " : ", ") << names[i];
    out << '\n';
}

// The value as the JSON has it: a scaled number with its unit, a date, a text, or the bytes.
std::string readable_value(const uint8_t* telegram, const TypedRecord& r) {
    if (r.value.present) {
        Text32 number;
        decimal_text(r.value, number);
        const std::string unit = utf8(r.unit.c_str());
        return unit.empty() ? number.c_str() : std::string(number.c_str()) + " " + unit;
    }
    if (r.date.c_str()[0] != '\0') return r.date.c_str();
    if (r.has_text) return utf8(r.text.c_str());
    return r.data.length > 0 ? typed_hex(telegram, r.data) : "-";
}

// Function, storage, tariff and subunit where they are not the plain current value.
std::string readable_fields(const TypedRecord& r) {
    if (!r.has_fields) return "";
    std::string text;
    auto add = [&](const std::string& part) { text += (text.empty() ? "" : ", ") + part; };
    if (r.function_name[0] != '\0' && std::strcmp(r.function_name, "instantaneous") != 0) add(r.function_name);
    if (r.fields.storage_number != 0) add("storage " + std::to_string(r.fields.storage_number));
    if (r.fields.tariff != 0) add("tariff " + std::to_string(r.fields.tariff));
    if (r.fields.subunit != 0) add("subunit " + std::to_string(r.fields.subunit));
    return text;
}

// "1/3<TAB>Power<TAB>15200 W", then "<TAB>maximum, storage 1" where that applies.
void print_readable(std::ostream& out, const ReceivedTelegram& t, int number) {
    print_header_line(out, t, number);
    for_each_typed_record(t.bytes, t.length, [&](const TypedRecord& r, int index) {
        const char* name = r.quantity[0] != '\0' ? r.quantity : r.description.c_str();
        out << number << '/' << index + 1 << '\t' << utf8(name) << '\t' << readable_value(t.bytes, r);
        const std::string fields = readable_fields(r);
        if (!fields.empty()) out << '\t' << fields;
        out << '\n';
    });
}

// The analysis window's texts, telegram by telegram.
void print_display(std::ostream& out, const ReceivedTelegram& t, int number) {
    TypedHeader h;
    decode_typed_header(t.bytes, t.length, h);
    if (h.application_error) {
        out << "telegram " << number << ": " << application_error_message(t.bytes, t.length) << '\n';
        return;
    }
    HeaderTexts header{};
    decode_header(t.bytes, t.length, header);
    std::vector<RecordRow> rows;
    for_each_row(t, number, [&](const RecordRow& row) { rows.push_back(row); });
    print_decoded_text(out, number, header, rows.data(), static_cast<int>(rows.size()));
}

// The secondary address of the JSON document: as selected, or from the first telegram's
// header for a readout by primary address (null when none came).
nlohmann::ordered_json json_secondary(const ReadoutResult& result, const ReadInfo& info) {
    if (info.primary < 0) return info.secondary;
    if (result.telegram_count == 0) return nullptr;
    TypedHeader h;
    decode_typed_header(result.telegrams[0].bytes, result.telegrams[0].length, h);
    return h.long_header ? nlohmann::ordered_json(secondary_of(h)) : nlohmann::ordered_json(nullptr);
}

// Every telegram the readout kept, then the application-error answer that ended it.
template <typename Visit>
void for_each_kept_telegram(const ReadoutResult& result, Visit visit) {
    const int kept = result.telegram_count < kMaxTelegrams ? result.telegram_count : kMaxTelegrams;
    for (int k = 0; k < kept; ++k) visit(result.telegrams[k], k + 1);
    if (refused_by_application(result)) visit(result.refused, kept + 1);
}

}  // namespace

std::string ReadInfo::device() const {
    return primary >= 0 ? "primary address " + std::to_string(primary) : secondary;
}

std::string readout_failure(const ReadoutResult& result, const ReadoutOutcome& outcome) {
    if (outcome.valid) return "";
    const int number = outcome.telegrams + 1;
    if (refused_by_application(result)) {
        return "data telegram " + std::to_string(number) + " answered with " +
               application_error_message(result.refused.bytes, result.refused.length);
    }
    if (outcome.telegrams == 0) return "no valid data telegram";
    return "data telegram " + std::to_string(number) + " was invalid";
}

nlohmann::ordered_json read_document(const ReadoutResult& result, const ReadoutOutcome& outcome,
                                     const ReadInfo& info) {
    nlohmann::ordered_json doc = {{"format", kJsonFormat},
                                  {"read_at", info.read_at},
                                  {"port", info.port},
                                  {"baud", info.baud},
                                  {"secondary", json_secondary(result, info)},
                                  {"primary", info.primary >= 0 ? nlohmann::ordered_json(info.primary)
                                                                : nlohmann::ordered_json(nullptr)}};
    doc["telegrams"] = nlohmann::ordered_json::array();
    for_each_kept_telegram(result, [&](const ReceivedTelegram& t, int n) {
        doc["telegrams"].push_back(telegram_json(t.bytes, t.length, n));
    });
    const std::string failure = readout_failure(result, outcome);
    doc["outcome"] = {{"complete", outcome.valid},
                      {"telegrams", outcome.telegrams},
                      {"error", failure.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(failure)}};
    return doc;
}

void print_readout(const ReadoutResult& result, const ReadoutOutcome& outcome, DecodeFormat format,
                   const ReadInfo& info, std::ostream& out) {
    switch (format) {
        case DecodeFormat::text:
            for_each_kept_telegram(result, [&](const ReceivedTelegram& t, int n) { print_readable(out, t, n); });
            break;
        case DecodeFormat::display:
            for_each_kept_telegram(result, [&](const ReceivedTelegram& t, int n) { print_display(out, t, n); });
            break;
        case DecodeFormat::csv: write_readout_csv(out, result); break;
        case DecodeFormat::json_lines:
            for_each_kept_telegram(result, [&](const ReceivedTelegram& t, int n) {
                print_json_line(out, json_line(telegram_json(t.bytes, t.length, n)));
            });
            break;
        case DecodeFormat::json: print_json_document(out, read_document(result, outcome, info)); break;
    }
}
