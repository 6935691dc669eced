// A readout printed in the forms of `tarvo-cli decode`, as if its rows were one telegram
// under the header of the last telegram read.
#include <nlohmann/json.hpp>

#include "cli/read_command.h"
#include "platform/text.h"

namespace {

template <std::size_t N>
std::string utf8_text(const FixedText<N>& text) {
    return cp1252_to_utf8(text.c_str());
}

// One record a line: control characters would break the text form.
template <std::size_t N>
std::string printable(const FixedText<N>& text) {
    std::string s = utf8_text(text);
    for (char& c : s) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    }
    return s;
}

std::string csv_field(const std::string& s) {
    if (s.find_first_of(",\"\r\n") == std::string::npos) return s;
    std::string quoted = "\"";
    for (char c : s) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    return quoted + '"';
}

int row_count(const ReadoutResult& result) {
    int n = 0;
    while (n < kMaxRows && result.rows[n].telegram_number != 0) ++n;
    return n;
}

void print_text(const ReadoutResult& result, int count, std::ostream& out) {
    const HeaderTexts& h = result.header;
    int last = count > 0 ? result.rows[count - 1].telegram_number : 1;
    out << "telegram " << last << ": secondary address " << printable(h.secondary_address) << ", primary address "
        << printable(h.primary_address) << ", access number " << printable(h.access_number) << ", status \""
        << printable(h.status) << "\"\n";
    for (int k = 0; k < count; ++k) {
        const RecordRow& r = result.rows[k];
        out << r.telegram_number << '/' << r.record_number << '\t' << printable(r.description) << '\t'
            << printable(r.value) << '\t' << printable(r.unit) << '\t' << printable(r.record_info) << '\n';
    }
}

void print_json(const ReadoutResult& result, int count, std::ostream& out) {
    const HeaderTexts& h = result.header;
    nlohmann::ordered_json doc;
    doc["header"] = {{"secondary_address", utf8_text(h.secondary_address)},
                     {"primary_address", utf8_text(h.primary_address)},
                     {"access_number", utf8_text(h.access_number)},
                     {"status", utf8_text(h.status)}};
    doc["records"] = nlohmann::ordered_json::array();
    for (int k = 0; k < count; ++k) {
        const RecordRow& r = result.rows[k];
        doc["records"].push_back({{"telegram", r.telegram_number},
                                  {"record", r.record_number},
                                  {"description", utf8_text(r.description)},
                                  {"value", utf8_text(r.value)},
                                  {"unit", utf8_text(r.unit)},
                                  {"info", utf8_text(r.record_info)}});
    }
    out << doc.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << '\n';
}

void print_csv(const ReadoutResult& result, int count, std::ostream& out) {
    out << "telegram,record,description,value,unit,info\r\n";
    for (int k = 0; k < count; ++k) {
        const RecordRow& r = result.rows[k];
        out << r.telegram_number << ',' << r.record_number << ',' << csv_field(utf8_text(r.description)) << ','
            << csv_field(utf8_text(r.value)) << ',' << csv_field(utf8_text(r.unit)) << ','
            << csv_field(utf8_text(r.record_info)) << "\r\n";
    }
}

}  // namespace

void print_readout(const ReadoutResult& result, DecodeFormat format, std::ostream& out) {
    int count = row_count(result);
    switch (format) {
        case DecodeFormat::text: print_text(result, count, out); break;
        case DecodeFormat::json: print_json(result, count, out); break;
        case DecodeFormat::csv: print_csv(result, count, out); break;
    }
}
