// Whole telegrams from tests/data against both decoders: the expected display texts
// (<name>.expected, UTF-8: the header texts, then per record
// "number<TAB>description<TAB>value<TAB>unit<TAB>info") and the typed JSON of the telegram
// (<name>.typed.json, as `tarvo-cli decode --json-lines` would print it, indented).
// TARVO_WRITE_GOLDEN=1 rewrites both goldens.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>

#include "cli/typed_output.h"
#include "decode_fixture.h"
#include "mbus/decode/makers.h"

namespace {

// Decodes each hex telegram from the test data twice, once to display texts and once to typed
// JSON, and compares both results line by line with stored golden files. decoded_lines flattens a
// telegram into tab-separated UTF-8 lines, four for the header and then one per record, numbered
// from 1. The maker tables are process-wide state: the suite installs them before its first
// telegram and removes them after its last. When the write variable is set, each golden is written
// just before it is read back.
std::vector<std::string> decoded_lines(const DecodedTelegram& t) {
    std::vector<std::string> lines = {
        "secondary_address\t" + cp1252_to_utf8(t.header.secondary_address.c_str()),
        "primary_address\t" + cp1252_to_utf8(t.header.primary_address.c_str()),
        "access_number\t" + cp1252_to_utf8(t.header.access_number.c_str()),
        "status\t" + cp1252_to_utf8(t.header.status.c_str()),
    };
    for (std::size_t k = 0; k < t.records.size(); ++k) {
        const DecodedRecord& r = t.records[k];
        lines.push_back(std::to_string(k + 1) + "\t" + cp1252_to_utf8(r.description) + "\t" + cp1252_to_utf8(r.value) +
                        "\t" + cp1252_to_utf8(r.unit) + "\t" + cp1252_to_utf8(r.info));
    }
    return lines;
}

// The makers' files shipped in data/makers are read for every golden telegram, as a program
// reads them at start; a telegram of another maker is not changed by them.
class GoldenTelegram : public ::testing::TestWithParam<const char*> {
protected:
    static void SetUpTestSuite() {
        std::vector<std::string> errors;
        install_maker_tables(load_maker_folders({std::string(TARVO_SOURCE_DIR) + "/data/makers"}, errors));
        ASSERT_TRUE(errors.empty()) << errors.front();
        ASSERT_GE(installed_maker_tables()->files.size(), 2u);
    }
    // Null takes the tables away again, so suites that run later in the same process do not decode
    // with them.
    static void TearDownTestSuite() { install_maker_tables(nullptr); }
};

TEST_P(GoldenTelegram, DecodesToTheExpectedTexts) {
    const std::string name = GetParam();
    Bytes frame = read_hex_file(name + ".hex");
    ASSERT_FALSE(frame.empty());
    std::vector<std::string> actual = decoded_lines(decode_all(frame));
    // Presence alone counts: the variable's value is not looked at, so setting it to 0 also
    // rewrites. The stream closes with this block, so read_lines below sees the complete file.
    if (std::getenv("TARVO_WRITE_GOLDEN")) {
        std::ofstream file(std::string(TARVO_SOURCE_DIR) + "/tests/data/" + name + ".expected", std::ios::binary);
        for (const std::string& line : actual) file << line << '\n';
    }
    std::vector<std::string> expected = read_lines(name + ".expected");
    // Stops at the shorter list so that neither is read past its end; the size check after the
    // loop reports surplus or absent lines.
    for (std::size_t i = 0; i < std::min(expected.size(), actual.size()); ++i) {
        EXPECT_TRUE(same_text(expected[i], actual[i])) << name << ".expected line " << i + 1;
    }
    EXPECT_EQ(expected.size(), actual.size()) << name << ": number of lines";

    const ExactTelegram telegram(frame);
    const std::string typed = telegram_json(telegram.data(), telegram.length(), 1).dump(2) + "\n";
    const std::string typed_name = name + ".typed.json";
    if (std::getenv("TARVO_WRITE_GOLDEN")) {
        std::ofstream(std::string(TARVO_SOURCE_DIR) + "/tests/data/" + typed_name, std::ios::binary) << typed;
    }
    const std::vector<std::string> typed_expected = read_lines(typed_name);
    std::vector<std::string> typed_actual;
    // A line is taken when its newline is found, and text after the last newline would be dropped.
    // The newline appended to the dump is what keeps the last JSON line in the list.
    for (std::size_t start = 0, end; (end = typed.find('\n', start)) != std::string::npos; start = end + 1) {
        typed_actual.push_back(typed.substr(start, end - start));
    }
    ASSERT_FALSE(typed_expected.empty()) << typed_name << " is missing or empty";
    for (std::size_t i = 0; i < std::min(typed_expected.size(), typed_actual.size()); ++i) {
        EXPECT_TRUE(same_text(typed_expected[i], typed_actual[i])) << typed_name << " line " << i + 1;
    }
    EXPECT_EQ(typed_expected.size(), typed_actual.size()) << typed_name << ": number of lines";
}

INSTANTIATE_TEST_SUITE_P(Data, GoldenTelegram, ::testing::Values("heat_meter", "full_telegram", "short_header", "no_header",
                                                                "maker_sec", "maker_abb"));

}  // namespace
