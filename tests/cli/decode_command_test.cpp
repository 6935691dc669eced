#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#ifndef _WIN32
#include <sys/wait.h>
#endif
#include <fcntl.h>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <unistd.h>

#include "cli/decode_command.h"
#include "cli/typed_output.h"
#include "platform/debug.h"
#include "test_support.h"

namespace {

// A valid RSP_UD frame in hex around the records, header 12345678-XYZ-1-7 at address 5.
std::string frame_hex(const std::string& records, uint8_t checksum_error = 0) {
    Bytes body = hex("08 05 72 78 56 34 12 3A 63 01 07 00 00 00 00 " + records);
    Bytes frame = {0x68, static_cast<uint8_t>(body.size()), static_cast<uint8_t>(body.size()), 0x68};
    unsigned sum = 0;
    for (uint8_t b : body) sum += b;
    frame.insert(frame.end(), body.begin(), body.end());
    frame.push_back(static_cast<uint8_t>(sum + checksum_error));
    frame.push_back(0x16);
    return to_hex(frame);
}

struct DecodeRun {
    int status;
    std::string out, err;
};

DecodeRun decode(const std::string& input, DecodeFormat format, bool debug = false) {
    std::istringstream in(input);
    std::ostringstream out, err;
    int status = run_decode(in, out, err, format, debug);
    return {status, out.str(), err.str()};
}

constexpr const char* kHeaderLine =
    "telegram 1: secondary address 12345678-XYZ-1-7, primary address 5, access number 0, status \"no error  \"\n";
constexpr const char* kPlain = "value actual / device 0 / tariff 0 / storage 0";
constexpr const char* kCsvHeader =
    "secondary,telegram,record,function,storage,tariff,subunit,quantity,value,unit,date,text,dif,vif,data,"
    "description,display_value,display_unit,info,source\r\n";

TEST(DecodeCommand, TextShowsHeaderAndOneLinePerRecord) {
    DecodeRun r = decode("# a volume meter\n\n" + frame_hex("0C 13 78 56 34 12 01 FD 1C 05") + "\n", DecodeFormat::text);
    EXPECT_EQ(0, r.status);
    EXPECT_EQ("", r.err);
    EXPECT_EQ(std::string(kHeaderLine) + "1/1\tVolume\t12345678\t0.001 m3\t" + kPlain + "\n" +
                  "1/2\tBaudrate\t5\tBaud\t" + kPlain + "\n",
              r.out);
}

TEST(DecodeCommand, BytesMayBeSeparatedByBlanksAndColonsOrNot) {
    std::string spaced = frame_hex("0C 13 78 56 34 12");
    std::string colons = spaced, packed, lower;
    std::replace(colons.begin(), colons.end(), ' ', ':');
    for (char c : spaced) {
        if (c != ' ') packed += c;
        lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    const std::string expected = decode(spaced + "\n", DecodeFormat::text).out;
    ASSERT_NE("", expected);
    for (const std::string& line : {colons, packed, lower, "\t" + spaced + "  # with a comment\r"}) {
        DecodeRun r = decode(line + "\n", DecodeFormat::text);
        EXPECT_EQ(0, r.status) << line;
        EXPECT_EQ(expected, r.out) << line;
    }
}

// Every bad line is named with its reason; the good ones around it are decoded, numbered by
// their place among the input's telegrams.
TEST(DecodeCommand, BadLinesAreReportedAndTheOthersDecoded) {
    const std::string input = "# two good telegrams and four bad lines\n" + frame_hex("01 13 07") + "\n" +
                              "68 zz\n"
                              "68 1F 1\n" +
                              frame_hex("01 13 07", 1) + "\n" + frame_hex("01 13 08") + "\n" +
                              "68 03 03 68 08 05 72 7F\n";
    DecodeRun r = decode(input, DecodeFormat::text);
    EXPECT_EQ(1, r.status);
    EXPECT_EQ("tarvo-cli: line 3: not hex: 'z' at column 4\n"
              "tarvo-cli: line 4: odd number of hex digits in \"1\"\n"
              "tarvo-cli: line 5: not a valid RSP_UD telegram (CHECK_UD2: Error in check sum; "
              "CHECK_UD2: MBus-Telegram received with errors)\n"
              "tarvo-cli: line 7: a long frame of 9 bytes ends after 8; give each telegram whole, on one line or "
              "continued on the lines after its first\n",
              r.err);
    EXPECT_NE(std::string::npos, r.out.find("1/1\tVolume\t7\t0.001 m3\t"));
    EXPECT_NE(std::string::npos, r.out.find("telegram 5: secondary address"));
    EXPECT_NE(std::string::npos, r.out.find("5/1\tVolume\t8\t0.001 m3\t"));
}

// The project's own telegram files: comment lines, and a telegram continued over the lines
// after its first, decode as the same telegram on one line.
TEST(DecodeCommand, TelegramFilesWithCommentsAndContinuedLinesDecode) {
    for (const char* name : {"heat_meter.hex", "full_telegram.hex"}) {
        SCOPED_TRACE(name);
        std::ifstream file(std::string(TARVO_SOURCE_DIR) + "/tests/data/" + name);
        const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        std::string joined;
        std::istringstream lines(text);
        for (std::string line; std::getline(lines, line);) joined += line.substr(0, line.find('#')) + " ";
        const DecodeRun one_line = decode(joined + "\n", DecodeFormat::text);
        ASSERT_EQ(0, one_line.status) << one_line.err;
        const DecodeRun r = decode(text, DecodeFormat::text);
        EXPECT_EQ(0, r.status);
        EXPECT_EQ("", r.err);
        EXPECT_EQ(one_line.out, r.out);
    }
}

// A long frame takes the lines after its first until it holds the L + 6 bytes it announces;
// whatever cuts it short is named with the lines it took and the form expected.
TEST(DecodeCommand, AContinuedTelegramEndsWhereItsLengthSays) {
    const std::string whole = frame_hex("0C 13 78 56 34 12");  // 27 bytes
    const std::string first = whole.substr(0, 30), rest = whole.substr(30);
    const std::string cut = ": a long frame of 27 bytes ends after 10; give each telegram whole, on one line or "
                            "continued on the lines after its first\n";
    struct Case {
        const char* what;
        std::string input;
        int status;
        std::string err;
        int decoded;  // telegrams printed
    };
    const Case cases[] = {
        {"over two lines", first + "\n" + rest + "\n", 0, "", 1},
        {"comments and empty lines between", first + "\n# the rest\n\n" + rest + "  # end\n", 0, "", 1},
        {"another frame starts", first + "\n" + whole + "\n", 1, "tarvo-cli: line 1" + cut, 1},
        {"the input ends", whole + "\n" + first + "\n\n", 1, "tarvo-cli: line 2" + cut, 1},
        {"a bad line between", first + "\n# note\nzz\n" + rest + "\n", 1,
         "tarvo-cli: line 1" + cut + "tarvo-cli: line 3: not hex: 'z' at column 1\n" +
             "tarvo-cli: line 4: not a valid RSP_UD telegram (CHECK_UD2: Error in header; CHECK_UD2: Error in check sum; "
             "CHECK_UD2: Error in telegram length; CHECK_UD2: MBus-Telegram received with errors)\n",
         0},
        {"more bytes than it announces", first + "\n" + rest + " 00\n", 1,
         "tarvo-cli: lines 1-2: not a valid RSP_UD telegram (CHECK_UD2: Error in check sum; CHECK_UD2: Error in end-byte "
         "(0x16); CHECK_UD2: Error in telegram length; CHECK_UD2: MBus-Telegram received with errors)\n",
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const DecodeRun r = decode(c.input, DecodeFormat::text);
        EXPECT_EQ(c.status, r.status);
        EXPECT_EQ(c.err, r.err);
        int printed = 0;
        for (std::size_t at = 0; (at = r.out.find("telegram ", at)) != std::string::npos; ++at) ++printed;
        EXPECT_EQ(c.decoded, printed);
    }
}

TEST(DecodeCommand, LineLongerThanAnyAnswerIsRefused) {
    std::string line;
    for (int i = 0; i < 600; ++i) line += "2F";
    DecodeRun r = decode(line + "\n", DecodeFormat::text);
    EXPECT_EQ(1, r.status);
    EXPECT_EQ("tarvo-cli: line 1: 600 bytes, longer than any answer (512)\n", r.err);
}

TEST(ReadBoundedLine, LinesUpToTheLimitAndBeyond) {
    struct Case {
        std::string input;
        std::vector<std::pair<LineRead, std::string>> lines;  // then end
    };
    const std::string limit(8, 'a'), over(9, 'b'), far_over(100, 'c');
    const Case cases[] = {
        {"", {}},
        {"\n\n", {{LineRead::line, ""}, {LineRead::line, ""}}},
        {limit + "\n12", {{LineRead::line, limit}, {LineRead::line, "12"}}},
        {over + "\n12\n", {{LineRead::too_long, over}, {LineRead::line, "12"}}},
        {far_over + "\n12\n", {{LineRead::too_long, far_over.substr(0, 9)}, {LineRead::line, "12"}}},
        {far_over, {{LineRead::too_long, far_over.substr(0, 9)}}},
        {over, {{LineRead::too_long, over}}},
        {limit, {{LineRead::line, limit}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        std::istringstream in(c.input);
        std::string line;
        for (const auto& [kind, text] : c.lines) {
            EXPECT_EQ(read_bounded_line(in, line, 8), kind);
            EXPECT_EQ(line, text);
        }
        EXPECT_EQ(read_bounded_line(in, line, 8), LineRead::end);
    }
}

TEST(DecodeCommand, AnOverlongLineIsRefusedAndTheNextOneDecoded) {
    DecodeRun r = decode(std::string(70000, '0') + "\n" + frame_hex("01 13 07") + "\n", DecodeFormat::text);
    EXPECT_EQ(1, r.status);
    EXPECT_EQ("tarvo-cli: line 1: longer than 65536 characters\n", r.err);
    EXPECT_NE(std::string::npos, r.out.find("telegram 2: secondary address 12345678-XYZ-1-7"));
}

#ifndef _WIN32
long status_kb(const char* key) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind(key, 0) == 0) return std::stol(line.substr(std::strlen(key)));
    }
    return -1;
}

// 100 MB without a line break through a pipe into a child that decodes it: the child's peak
// memory grows by far less than the input.
#endif

TEST(DecodeCommand, MemoryStaysFlatOnInputWithoutLineBreaks) {
#ifdef _WIN32
    GTEST_SKIP() << "the child's peak memory comes from fork and /proc: Linux only";
#else
    int input[2], report[2];
    ASSERT_EQ(0, pipe(input));
    ASSERT_EQ(0, pipe(report));
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(input[1]);
        close(report[0]);
        const long before = status_kb("VmRSS:");
        std::ostringstream out, err;
        const int status = run_decode_file("/dev/fd/" + std::to_string(input[0]), out, err, DecodeFormat::text);
        const std::string text = std::to_string(status) + " " + std::to_string(status_kb("VmHWM:") - before) + " " + err.str();
        (void)!write(report[1], text.data(), text.size());
        _exit(0);
    }
    close(input[0]);
    close(report[1]);
    const std::string chunk(1 << 20, '0');
    for (int i = 0; i < 100; ++i) ASSERT_EQ(static_cast<ssize_t>(chunk.size()), write(input[1], chunk.data(), chunk.size()));
    close(input[1]);
    std::string text;
    char buffer[256];
    for (ssize_t n; (n = read(report[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
    close(report[0]);
    int wait_status = 0;
    ASSERT_EQ(child, waitpid(child, &wait_status, 0));
    std::istringstream fields(text);
    int status = -1;
    long growth_kb = -1;
    fields >> status >> growth_kb;
    std::string err;
    std::getline(fields, err, '\0');
    EXPECT_EQ(1, status);
    EXPECT_EQ(" tarvo-cli: line 1: longer than 65536 characters\n", err);
    EXPECT_GE(growth_kb, 0);
    EXPECT_LT(growth_kb, 8 * 1024) << "peak memory grew by " << growth_kb << " kB on 100 MB of input";
#endif
}

TEST(DecodeCommand, AnInputThatCannotBeReadIsAnError) {
    const std::string missing = std::string(TARVO_BINARY_DIR) + "/no-such-telegrams.hex";
    const std::string directory = TARVO_BINARY_DIR;
    for (const auto& [path, reason] : {std::pair{missing, "No such file or directory"}, {directory, "Is a directory"}}) {
        std::ostringstream out, err;
        EXPECT_EQ(1, run_decode_file(path, out, err, DecodeFormat::text));
        EXPECT_EQ("tarvo-cli: cannot read " + path + ": " + reason + "\n", err.str());
        EXPECT_EQ("", out.str());
    }
}

// Telegrams that cannot be written (a full disk) are an error, in every form.
TEST(DecodeCommand, AnOutputThatFailsIsAnError) {
    struct Refusing : std::streambuf {
        int_type overflow(int_type) override { return traits_type::eof(); }
    };
    for (DecodeFormat format :
         {DecodeFormat::text, DecodeFormat::json, DecodeFormat::json_lines, DecodeFormat::csv}) {
        SCOPED_TRACE(static_cast<int>(format));
        Refusing refusing;
        std::ostream out(&refusing);
        std::istringstream in(frame_hex("0C 13 78 56 34 12") + "\n");
        std::ostringstream err;
        EXPECT_EQ(1, run_decode(in, out, err, format));
        EXPECT_EQ("tarvo-cli: the decoded telegrams cannot be written to the output (disk full, or its reader gone)\n",
                  err.str());
    }
}

// Nothing of a header is invented: no "00000000-@@@-0-0".
TEST(DecodeCommand, AFrameTooShortForTheHeaderIsRefused) {
    DecodeRun r = decode("68 03 03 68 08 05 72 7F 16\n", DecodeFormat::text);
    EXPECT_EQ(1, r.status);
    EXPECT_EQ("", r.out);
    EXPECT_EQ("tarvo-cli: line 1: not a valid RSP_UD telegram (CHECK_UD2: Telegram too short for the data header; "
              "CHECK_UD2: MBus-Telegram received with errors)\n",
              r.err);
}

// L = 250 and 255, 256 and 261 bytes: 38 and 39 volume records, filled up with a byte.
TEST(DecodeCommand, TheLongestFramesDecode) {
    for (int records : {38, 39}) {
        std::string hex_records;
        for (int k = 1; k <= records; ++k) hex_records += to_hex(Bytes{0x04, 0x13, static_cast<uint8_t>(k), 0, 0, 0}) + " ";
        hex_records += records == 38 ? "01 13 07 02 13 2A 00" : "01 13 07 01 13 09";
        const std::string line = frame_hex(hex_records);
        EXPECT_EQ(line.substr(0, 12), records == 38 ? "68 FA FA 68 " : "68 FF FF 68 ");
        DecodeRun r = decode(line + "\n", DecodeFormat::text);
        EXPECT_EQ(0, r.status);
        EXPECT_EQ("", r.err);
        const int rows = records + 2;
        EXPECT_NE(std::string::npos, r.out.find("\n1/" + std::to_string(records) + "\tVolume\t" + std::to_string(records) +
                                                "\t0.001 m3\t"));
        EXPECT_NE(std::string::npos, r.out.find("\n1/" + std::to_string(rows) + "\tVolume\t"));
    }
}

TEST(DecodeCommand, JsonIsOneDocumentOfEveryTelegram) {
    DecodeRun r = decode(frame_hex("0C 13 78 56 34 12") + "\n" + frame_hex("01 FB 5A 01 0D 7C 01 80 01 41") + "\n",
                         DecodeFormat::json);
    EXPECT_EQ(0, r.status);
    nlohmann::json doc = nlohmann::json::parse(r.out);
    EXPECT_EQ(1, doc["format"]);
    ASSERT_EQ(2u, doc["telegrams"].size());
    const nlohmann::json& first = doc["telegrams"][0];
    EXPECT_EQ(1, first["telegram"]);
    EXPECT_EQ("12345678", first["header"]["id"]);
    EXPECT_EQ("XYZ", first["header"]["manufacturer"]);
    EXPECT_EQ(5, first["header"]["primary_address"]);
    EXPECT_EQ(nullptr, first["application_error"]);
    ASSERT_EQ(1u, first["records"].size());
    EXPECT_EQ(12345.678, first["records"][0]["value"]);
    EXPECT_EQ("m3", first["records"][0]["unit"]);
    EXPECT_EQ("0c", first["records"][0]["dif"]);
    EXPECT_EQ("78563412", first["records"][0]["data"]);
    EXPECT_EQ("12345678", first["records"][0]["display"]["value"]);
    EXPECT_EQ("0.001 m3", first["records"][0]["display"]["unit"]);
    const nlohmann::json& second = doc["telegrams"][1]["records"];
    ASSERT_EQ(2u, second.size());
    EXPECT_EQ(2, second[1]["telegram"]);
    EXPECT_EQ(2, second[1]["record"]);
    // Windows-1252 texts arrive as UTF-8
    EXPECT_EQ("\xC2\xB0" "F", second[0]["unit"]);
    EXPECT_EQ(0.1, second[0]["value"]);
    EXPECT_EQ("0.100 \xC2\xB0" "F", second[0]["display"]["unit"]);
    EXPECT_EQ("\xE2\x82\xAC", second[1]["unit"]);
    EXPECT_EQ("\xE2\x82\xAC", second[1]["display"]["description"]);
    EXPECT_EQ("A", second[1]["text"]);
}

// The document is written telegram by telegram, as the same text as the whole dumped at once.
TEST(DecodeCommand, TheStreamedDocumentIsTheWholeDocumentsText) {
    const std::vector<std::string> lines = {frame_hex("0C 13 78 56 34 12"), frame_hex("01 FB 5A 01 0D 7C 01 80 01 41"),
                                            frame_hex("0D FD 0C 03 62 00 61")};
    std::string input;
    nlohmann::ordered_json whole = {{"format", 1}, {"telegrams", nlohmann::ordered_json::array()}};
    for (std::size_t k = 0; k < lines.size(); ++k) {
        input += lines[k] + "\n";
        const Bytes frame = hex(lines[k]);
        whole["telegrams"].push_back(telegram_json(frame.data(), static_cast<int>(frame.size()), static_cast<int>(k + 1)));
    }
    std::ostringstream expected;
    print_json_document(expected, whole);
    EXPECT_EQ(expected.str(), decode(input, DecodeFormat::json).out);
}

TEST(DecodeCommand, JsonLinesHaveOneTelegramALine) {
    DecodeRun r = decode(frame_hex("0C 13 78 56 34 12") + "\nzz\n" + frame_hex("01 FD 1C 05") + "\n",
                         DecodeFormat::json_lines);
    EXPECT_EQ(1, r.status);
    EXPECT_EQ("tarvo-cli: line 2: not hex: 'z' at column 1\n", r.err);
    std::istringstream lines(r.out);
    std::vector<nlohmann::json> objects;
    for (std::string line; std::getline(lines, line);) objects.push_back(nlohmann::json::parse(line));
    ASSERT_EQ(2u, objects.size());
    EXPECT_EQ(1, objects[0]["format"]);
    EXPECT_EQ(1, objects[0]["telegram"]);
    EXPECT_EQ(3, objects[1]["telegram"]);  // numbered by the lines that held a telegram
    EXPECT_EQ("Bd", objects[1]["records"][0]["unit"]);
}

TEST(DecodeCommand, CsvHasAHeaderLineAndQuotesWhereNeeded) {
    // The plain-text unit 'a,"' (sent last character first) needs quoting.
    DecodeRun r = decode(frame_hex("01 13 07 01 7C 03 22 2C 61 09") + "\n", DecodeFormat::csv);
    EXPECT_EQ(0, r.status);
    EXPECT_EQ(std::string(kCsvHeader) + "12345678-XYZ-1-7,1,1,instantaneous,0,0,0,Volume,0.007,m3,,,01,13,07,Volume,7," +
                  "0.001 m3," + kPlain + ",EN 13757-3 table of primary VIFs\r\n" +
                  "12345678-XYZ-1-7,1,2,instantaneous,0,0,0,,9,\"a,\"\"\",,,01,7c03222c61,09,\"a,\"\"\",9,," +
                  "value actual / device 0 / tariff 0 / storage 0 / ,plain-text VIF: the meter names its unit\r\n",
              r.out);
}

TEST(DecodeCommand, NoInputIsSuccess) {
    EXPECT_EQ(0, decode("", DecodeFormat::text).status);
    EXPECT_EQ(kCsvHeader, decode("\n# nothing\n", DecodeFormat::csv).out);
    EXPECT_EQ("{\n  \"format\": 1,\n  \"telegrams\": []\n}\n", decode("", DecodeFormat::json).out);
    EXPECT_EQ("", decode("", DecodeFormat::json_lines).out);
}

// What the check writes to the debug channel stays off the terminal unless asked for.
class StderrToFile {
public:
    StderrToFile() : path_(std::string(TARVO_BINARY_DIR) + "/decode_command_stderr.txt") {
        std::fflush(stderr);
        saved_ = dup(2);
        int fd = open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(fd, 2);
        close(fd);
    }
    std::string restore_and_read() {
        std::fflush(stderr);
        dup2(saved_, 2);
        close(saved_);
        std::ifstream in(path_);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

private:
    std::string path_;
    int saved_;
};

TEST(DecodeCommand, CheckLinesReachTheDebugChannelOnlyWithDebug) {
    const std::string bad = frame_hex("01 13 07", 1) + "\n";
    {
        StderrToFile capture;
        decode(bad, DecodeFormat::text, false);
        EXPECT_EQ("", capture.restore_and_read());
    }
    {
        debug_set_enabled(true);  // as --debug does: a test before this one may have silenced it
        StderrToFile capture;
        decode(bad, DecodeFormat::text, true);
        EXPECT_NE(std::string::npos, capture.restore_and_read().find("CHECK_UD2: Error in check sum"));
    }
}

TEST(ParseHexLine, Kinds) {
    Bytes bytes;
    std::string reason;
    EXPECT_EQ(HexLine::empty, parse_hex_line("   # 68 68", bytes, reason));
    EXPECT_EQ(HexLine::telegram, parse_hex_line("E5", bytes, reason));
    EXPECT_EQ(Bytes{0xE5}, bytes);
    EXPECT_EQ(HexLine::invalid, parse_hex_line("0x68", bytes, reason));
    EXPECT_EQ("not hex: 'x' at column 2", reason);
    EXPECT_EQ(HexLine::invalid, parse_hex_line("6 8", bytes, reason));
    EXPECT_EQ("odd number of hex digits in \"6\"", reason);
    EXPECT_EQ(HexLine::invalid, parse_hex_line("68\xB0", bytes, reason));
    EXPECT_EQ("not hex: byte 0xB0 at column 3", reason);
}

}  // namespace

namespace {

// An application error (CI 0x70) is an answer, decoded and counted as such; so is data with
// the ACD or DFC bit.
TEST(DecodeCommand, ApplicationErrorsAndFlaggedAnswersAreDecoded) {
    const std::string busy = to_hex(long_frame_around(hex("08 05 70 08")));
    const std::string bare = to_hex(long_frame_around(hex("08 05 70")));
    const std::string flagged = to_hex(long_frame_around(hex("38 05 72 78 56 34 12 3A 63 01 07 00 00 00 00 01 FD 1C 05")));
    const std::string input = busy + "\n" + bare + "\n" + flagged + "\n";

    DecodeRun text = decode(input, DecodeFormat::text);
    EXPECT_EQ(0, text.status);
    EXPECT_EQ("", text.err);
    EXPECT_EQ(std::string("telegram 1: application error 8: application too busy for handling readout request\n") +
                  "telegram 2: application error 0: unspecified error\n" +
                  "telegram 3: secondary address 12345678-XYZ-1-7, primary address 5, access number 0, status "
                  "\"no error  \"\n3/1\tBaudrate\t5\tBaud\t" + kPlain + "\n",
              text.out);

    DecodeRun json = decode(input, DecodeFormat::json);
    EXPECT_EQ(0, json.status);
    nlohmann::json doc = nlohmann::json::parse(json.out);
    ASSERT_EQ(3u, doc["telegrams"].size());
    EXPECT_EQ(8, doc["telegrams"][0]["application_error"]["code"]);
    EXPECT_EQ(nullptr, doc["telegrams"][0]["header"]["id"]);
    EXPECT_EQ(0u, doc["telegrams"][0]["records"].size());
    EXPECT_EQ("unspecified error", doc["telegrams"][1]["application_error"]["text"]);
    EXPECT_EQ(true, doc["telegrams"][2]["header"]["acd"]);
    EXPECT_EQ(true, doc["telegrams"][2]["header"]["dfc"]);
    EXPECT_EQ(0x38, doc["telegrams"][2]["header"]["c_field"]);

    DecodeRun csv = decode(input, DecodeFormat::csv);
    EXPECT_EQ(0, csv.status);
    EXPECT_EQ(2u, std::count(csv.out.begin(), csv.out.end(), '\n'));  // the header and the one record
}

}  // namespace

namespace {

std::string frame_of_body(const std::string& body_hex) {
    Bytes body = hex(body_hex);
    Bytes frame = {0x68, static_cast<uint8_t>(body.size()), static_cast<uint8_t>(body.size()), 0x68};
    unsigned sum = 0;
    for (uint8_t b : body) sum += b;
    frame.insert(frame.end(), body.begin(), body.end());
    frame.push_back(static_cast<uint8_t>(sum));
    frame.push_back(0x16);
    return to_hex(frame);
}

// The fields a header does not send are null, never read from the records' bytes.
TEST(DecodeCommand, ShortAndNoHeaderDecodeWithTheirAbsentFieldsNull) {
    DecodeRun r = decode(frame_of_body("08 05 7A 2A 04 34 12 0C 13 01 00 00 00") + "\n" +
                             frame_of_body("08 05 78 0C 13 01 00 00 00") + "\n",
                         DecodeFormat::json);
    ASSERT_EQ(0, r.status) << r.err;
    const auto doc = nlohmann::json::parse(r.out);
    const auto& short_header = doc["telegrams"][0]["header"];
    EXPECT_TRUE(short_header["id"].is_null());
    EXPECT_TRUE(short_header["manufacturer"].is_null());
    EXPECT_TRUE(short_header["medium"].is_null());
    EXPECT_EQ(short_header["access_number"], 42);
    EXPECT_EQ(short_header["status_flags"], nlohmann::json::array({"power_low"}));
    EXPECT_EQ(short_header["signature"], 0x1234);
    EXPECT_EQ(short_header["ci_field"], 0x7A);
    const auto& no_header = doc["telegrams"][1]["header"];
    for (const char* key : {"id", "manufacturer", "version", "medium", "medium_name", "access_number", "status",
                            "status_flags", "signature"}) {
        EXPECT_TRUE(no_header[key].is_null()) << key;
    }
    EXPECT_EQ(no_header["primary_address"], 5);
    for (int k : {0, 1}) {
        const auto& record = doc["telegrams"][k]["records"][0];
        EXPECT_EQ(record["quantity"], "Volume");
        EXPECT_EQ(record["value"], 0.001);
    }
    DecodeRun csv = decode(frame_of_body("08 05 78 0C 13 01 00 00 00") + "\n", DecodeFormat::csv);
    EXPECT_NE(csv.out.find("\r\n,1,1,instantaneous,0,0,0,Volume,0.001,m3"), std::string::npos) << csv.out;
}

TEST(DecodeCommand, AnAnswerWithTheMostSignificantByteFirstIsRefusedByName) {
    DecodeRun r = decode(frame_of_body("08 05 76 78 56 34 12 3A 63 01 07 00 00 00 00 0C 13 01 00 00 00") + "\n",
                         DecodeFormat::text);
    EXPECT_EQ(1, r.status);
    EXPECT_EQ("", r.out);
    EXPECT_NE(r.err.find("CI 0x76 is variable data with the most significant byte first"), std::string::npos)
        << r.err;
}

}  // namespace

namespace {

TEST(DecodeCommand, ExplainNamesTheSourceOfEveryRecordAndSaysWhenACodeIsUnknown) {
    std::istringstream in(frame_hex("0C 13 78 56 34 12 01 FD 1C 05 02 FB 06 01 00 02 FF 0B 88 13 01 7C 01 41 09") +
                          "\n");
    std::ostringstream out, err;
    ASSERT_EQ(0, run_decode(in, out, err, DecodeFormat::text, false, true)) << err.str();
    std::vector<std::string> sources;
    std::istringstream lines(out.str());
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("telegram ", 0) == 0) continue;
        sources.push_back(line.substr(line.rfind('\t') + 1));
    }
    EXPECT_EQ(sources, (std::vector<std::string>{
                           "EN 13757-3 table of primary VIFs",
                           "EN 13757-3 table behind VIF 0xFD",
                           "unknown: VIF 0xFB code 0x06 is in no EN 13757-3 table",
                           "unknown: manufacturer-specific, and no maker file knows this block",
                           "plain-text VIF: the meter names its unit",
                       }));
    // Without --explain the lines keep their five fields.
    DecodeRun plain = decode(frame_hex("0C 13 78 56 34 12") + "\n", DecodeFormat::text);
    EXPECT_EQ(std::string(kHeaderLine) + "1/1\tVolume\t12345678\t0.001 m3\t" + kPlain + "\n", plain.out);
}

}  // namespace
