/*
 * Builds telegrams for the decoder tests, runs the whole decode path over them and collects the
 * results in ordinary strings. decode_all reads the header, splits the records into a table of
 * spans and then decodes the records one by one from that table. The comparison and the file
 * readers report problems through GoogleTest, so a test sees the reason and not just a mismatch.
 */
#include "decode_fixture.h"

#include <cstring>
#include <fstream>
#include <sstream>

Bytes rsp_ud_frame(const std::string& records_hex, const std::string& header_hex) {
    // Three bytes (control, address 5, CI) follow the four start bytes, so a 12-byte header puts
    // the first record at position 4 + 3 + 12 = 19.
    return long_frame_around(hex("08 05 72 " + header_hex + " " + records_hex));
}

ExactTelegram::ExactTelegram(const Bytes& bytes)
    : bytes_(new uint8_t[bytes.size()]), length_(static_cast<int>(bytes.size())) {
    // An empty vector may return a null data(), which memcpy must not be given even for zero
    // bytes.
    if (!bytes.empty()) std::memcpy(bytes_.get(), bytes.data(), bytes.size());
}

DecodedTelegram decode_all(const ExactTelegram& telegram) {
    DecodedTelegram out;
    decode_header(telegram.data(), telegram.length(), out.header);
    RecordSpan table[kRecordSpanCapacity];
    int count = 0;
    out.more_records_follow = split_records(telegram.data(), telegram.length(), table, kRecordSpanCapacity, count);
    // Only the first count entries were filled by the split; the rest of the table is
    // uninitialised.
    out.spans.assign(table, table + count);
    for (int k = 0; k < count; ++k) {
        Text255 description, value, unit, info;
        // The call takes unit before value, while DecodedRecord holds value before unit; swapping
        // them would compile unnoticed.
        decode_record(k, table, telegram.data(), telegram.length(), &description, &unit, &value, &info);
        out.records.push_back({description.c_str(), value.c_str(), unit.c_str(), info.c_str()});
    }
    return out;
}

namespace {

std::string shown(unsigned char c) {
    char buf[16];
    // Printable ASCII only. The parameter is unsigned so that a byte such as 0xB0 prints as 0xB0
    // and not as a sign-extended number.
    if (c >= 0x20 && c < 0x7F) {
        std::snprintf(buf, sizeof buf, "'%c' (0x%02X)", c, c);
    } else {
        std::snprintf(buf, sizeof buf, "0x%02X", c);
    }
    return buf;
}

}  // namespace

::testing::AssertionResult same_text(const std::string& expected, const std::string& actual) {
    std::size_t n = std::min(expected.size(), actual.size());
    for (std::size_t i = 0; i < n; ++i) {
        if (expected[i] != actual[i]) {
            return ::testing::AssertionFailure()
                   << "character " << i << " differs: expected " << shown(static_cast<unsigned char>(expected[i]))
                   << ", got " << shown(static_cast<unsigned char>(actual[i])) << "\nexpected \"" << expected
                   << "\"\n     got \"" << actual << "\"";
        }
    }
    // Reached only when the common part is equal, so n is where the shorter text ends.
    if (expected.size() != actual.size()) {
        return ::testing::AssertionFailure() << "length differs at character " << n << ": expected "
                                             << expected.size() << ", got " << actual.size() << "\nexpected \""
                                             << expected << "\"\n     got \"" << actual << "\"";
    }
    return ::testing::AssertionSuccess();
}

Bytes read_hex_file(const std::string& name) {
    std::ifstream in(std::string(TARVO_SOURCE_DIR) + "/tests/data/" + name);
    if (!in) {
        ADD_FAILURE() << "cannot read tests/data/" << name;
        return {};
    }
    // find gives npos on a line without '#', and substr then keeps it whole. The added blank keeps
    // the last byte of one line apart from the first of the next.
    std::string text, line;
    while (std::getline(in, line)) text += line.substr(0, line.find('#')) + " ";
    return hex(text);
}

std::vector<std::string> read_lines(const std::string& name) {
    std::ifstream in(std::string(TARVO_SOURCE_DIR) + "/tests/data/" + name);
    // Not fatal: the caller gets an empty list and goes on.
    if (!in) ADD_FAILURE() << "cannot read tests/data/" << name;
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}
