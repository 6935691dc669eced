// tarvo-cli read as JSON and CSV: a multi-telegram readout of the simulated bus against golden
// files (under a French locale, whose decimal comma must not leak in), and the readouts that end
// on an application error.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <fstream>
#include <locale>
#include <nlohmann/json.hpp>
#include <sstream>

#include "cli/read_command.h"
#include "platform/debug.h"
#include "sim/sim.h"
#include "demo_line.h"
#include "test_support.h"

namespace {

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Line by line, naming the first line that differs. TARVO_WRITE_GOLDEN=1 rewrites the file.
::testing::AssertionResult matches_golden(const std::string& name, const std::string& actual) {
    const std::string path = std::string(TARVO_SOURCE_DIR) + "/tests/data/" + name;
    if (std::getenv("TARVO_WRITE_GOLDEN")) std::ofstream(path, std::ios::binary) << actual;
    const std::string expected = read_file(path);
    if (expected.empty()) return ::testing::AssertionFailure() << path << " is missing or empty";
    std::istringstream e(expected), a(actual);
    std::string el, al;
    for (int line = 1;; ++line) {
        const bool more_e = static_cast<bool>(std::getline(e, el));
        const bool more_a = static_cast<bool>(std::getline(a, al));
        if (!more_e && !more_a) return ::testing::AssertionSuccess();
        if (el != al || more_e != more_a) {
            return ::testing::AssertionFailure() << name << " line " << line << ":\n  expected: " << (more_e ? el : "(end)")
                                                 << "\n  actual:   " << (more_a ? al : "(end)");
        }
    }
}

// The process in fr_FR.UTF-8 for its lifetime, C and C++ locale alike.
class FrenchLocale {
public:
    FrenchLocale() : saved_(std::locale()) {
        ok_ = std::setlocale(LC_ALL, "fr_FR.UTF-8") != nullptr;
        if (ok_) std::locale::global(std::locale("fr_FR.UTF-8"));
    }
    ~FrenchLocale() {
        std::locale::global(saved_);
        std::setlocale(LC_ALL, "C");
    }
    bool ok() const { return ok_; }

private:
    std::locale saved_;
    bool ok_;
};

constexpr const char* kReadAt = "2026-01-02T03:04:05Z";

struct ReadRun {
    int status;
    std::string out, err;
};

ReadRun read_demo(const char* secondary, DecodeFormat format) {
    DemoLine demo;
    std::ostringstream out, err;
    out.imbue(std::locale());  // the French one, where the test sets it
    const int status = read_on(demo.handle, 2400, secondary, format, out, err, {}, "/dev/pts/sim", kReadAt);
    return {status, out.str(), err.str()};
}

TEST(ReadOutput, MultiTelegramReadoutAsJsonAndCsv) {
#ifdef _WIN32
    GTEST_SKIP() << "libstdc++ on Windows has the C locale alone";
#endif
    FrenchLocale french;
    ASSERT_TRUE(french.ok()) << "the fr_FR.UTF-8 locale is missing: run scripts/setup (it generates it)";
    ASSERT_EQ(std::string(std::localeconv()->decimal_point), ",");  // the locale that would break numbers

    ReadRun json = read_demo("45712309-QQX-20-4", DecodeFormat::json);
    EXPECT_EQ(json.status, 0);
    EXPECT_EQ(json.err, "");
    EXPECT_TRUE(matches_golden("readout_45712309.json", json.out));
    nlohmann::json doc = nlohmann::json::parse(json.out);
    ASSERT_EQ(doc["telegrams"].size(), 2u);
    EXPECT_EQ(doc["outcome"]["complete"], true);

    ReadRun csv = read_demo("45712309-QQX-20-4", DecodeFormat::csv);
    EXPECT_EQ(csv.status, 0);
    EXPECT_TRUE(matches_golden("readout_45712309.csv", csv.out));
}

// A device that answers its second REQ_UD2 with an application error (CI 0x70, code 8).
TEST(ReadOutput, AnApplicationErrorEndsTheReadoutAndIsNamed) {
    VirtualClock clock;
    debug_set_enabled(false);
    const Bytes first = hex("68 13 13 68 08 05 72 78 56 34 12 43 04 01 02 00 00 00 00 01 13 2A 1F 3A 16");
    const Bytes busy = long_frame_around(hex("08 05 70 08"));
    for (DecodeFormat format : {DecodeFormat::text, DecodeFormat::json}) {
        ScriptedLine line;
        for (const std::vector<Bytes>& answer : std::vector<std::vector<Bytes>>{{}, {hex("E5")}, {first}, {busy}}) {
            line.answer(answer);
        }
        std::ostringstream out, err;
        EXPECT_EQ(read_on(line.handle(), 2400, "12345678-ABC-1-2", format, out, err, {}, "", kReadAt), 1);
        EXPECT_EQ(err.str(), "tarvo-cli: 12345678-ABC-1-2: data telegram 2 answered with application error 8: "
                             "application too busy for handling readout request\n");
        if (format != DecodeFormat::json) continue;
        nlohmann::json doc = nlohmann::json::parse(out.str());
        ASSERT_EQ(doc["telegrams"].size(), 2u);
        EXPECT_EQ(doc["telegrams"][1]["application_error"]["code"], 8);
        EXPECT_EQ(doc["telegrams"][1]["records"].size(), 0u);
        EXPECT_EQ(doc["outcome"]["complete"], false);
        EXPECT_EQ(doc["outcome"]["telegrams"], 1);
        EXPECT_EQ(doc["outcome"]["error"],
                  "data telegram 2 answered with application error 8: application too busy for handling readout request");
    }
}

// The longest frame (L = 255) holds 80 three-byte records: the rows of the text, the CSV and
// the JSON are all made from the kept telegram, so each has all 80.
TEST(ReadOutput, TheLongestTelegramIsExportedWhole) {
    VirtualClock clock;
    debug_set_enabled(false);
    std::string body = "08 05 72 78 56 34 12 43 04 01 02 00 00 00 00";
    for (int k = 0; k < 80; ++k) body += " 01 13 " + to_hex(Bytes{static_cast<uint8_t>(k)});
    const Bytes frame = long_frame_around(hex(body));
    ASSERT_EQ(frame[1], 255);
    const auto run = [&](DecodeFormat format) {
        ScriptedLine line;
        line.answer({});
        line.answer({hex("E5")});
        line.answer({frame});
        std::ostringstream out, err;
        EXPECT_EQ(read_on(line.handle(), 2400, "12345678-ABC-1-2", format, out, err, {}, "", kReadAt), 0) << err.str();
        return out.str();
    };
    const auto lines_starting = [](const std::string& text, const std::string& start) {
        std::istringstream in(text);
        int n = 0;
        for (std::string line; std::getline(in, line);) n += line.rfind(start, 0) == 0;
        return n;
    };
    const std::string text = run(DecodeFormat::text);
    EXPECT_EQ(lines_starting(text, "1/"), 80);
    EXPECT_EQ(lines_starting(text, "1/80\t"), 1);
    EXPECT_EQ(lines_starting(run(DecodeFormat::csv), "12345678-ABC-1-2,1,"), 80);
    nlohmann::json doc = nlohmann::json::parse(run(DecodeFormat::json));
    ASSERT_EQ(doc["telegrams"].size(), 1u);
    const nlohmann::json& records = doc["telegrams"][0]["records"];
    ASSERT_EQ(records.size(), 80u);
    EXPECT_EQ(records[79]["data"], "4f");
    EXPECT_EQ(records[79]["value"], 0.079);
}

TEST(ReadOutput, NoAnswerGivesAnEmptyDocumentThatSaysWhy) {
    VirtualClock clock;
    debug_set_enabled(false);
    ScriptedLine line;
    line.answer({});
    line.answer({hex("E5")});
    line.answer({});
    std::ostringstream out, err;
    EXPECT_EQ(read_on(line.handle(), 2400, "12345678-ABC-1-2", DecodeFormat::json, out, err, {}, "/dev/ttyS0", kReadAt), 1);
    nlohmann::json doc = nlohmann::json::parse(out.str());
    EXPECT_EQ(doc["format"], 1);
    EXPECT_EQ(doc["read_at"], kReadAt);
    EXPECT_EQ(doc["port"], "/dev/ttyS0");
    EXPECT_EQ(doc["baud"], 2400);
    EXPECT_EQ(doc["secondary"], "12345678-ABC-1-2");
    EXPECT_EQ(doc["telegrams"].size(), 0u);
    EXPECT_EQ(doc["outcome"]["error"], "no valid data telegram");
}

}  // namespace
