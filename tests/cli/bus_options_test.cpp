// What tarvo-cli takes for port and rate when an option or the settings file gives nothing
// usable, and what hallo says about an answer that is no acknowledgement.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "cli/bus_options.h"
#include "cli/hallo_command.h"
#include "platform/debug.h"
#include "platform/hooks.h"
#include "test_support.h"

namespace {

TEST(CliBusOptions, AnEmptyValueIsAUsageError) {
    for (const char* option : {"--port", "--device", "--baud"}) {
        SCOPED_TRACE(option);
        CLI::App app;
        BusOptions options;
        add_bus_options(app, options);
        try {
            app.parse(std::vector<std::string>{"", option});  // CLI11 takes the arguments last first
            ADD_FAILURE() << "accepted";
        } catch (const CLI::ParseError& e) {
            EXPECT_NE(e.get_exit_code(), 0);
            EXPECT_NE(std::string(e.what()).find("an empty value names nothing"), std::string::npos) << e.what();
        }
    }
}

// Runs in a folder of its own, whose Tarvo.ini the test writes.
class SettingsFolder : public testing::Test {
protected:
    void SetUp() override {
        old_dir_ = std::filesystem::current_path().string();
        dir_ = make_scratch_dir("tarvo-cli");
        ASSERT_FALSE(dir_.empty());
        std::filesystem::current_path(dir_);
    }
    void TearDown() override {
        std::filesystem::current_path(old_dir_);
        std::filesystem::remove_all(dir_);
    }
    std::string dir_, old_dir_;
};

TEST_F(SettingsFolder, ValuesTheFileCannotGiveAreNamedWithWhatIsUsed) {
    struct Case {
        const char* what;
        const char* file;  // nullptr: no file; "/": a directory
        int option_port;
        int option_baud;
        int port, baud;
        const char* said;
    };
    const Case cases[] = {
        {"no file", nullptr, 0, 0, 1, 9600, ""},
        {"a good file", "[COM]\nport=3\nbaudrate=2400\n", 0, 0, 3, 2400, ""},
        {"no rate", "[COM]\nbaudrate=2401\nport=2\n", 0, 0, 2, 9600,
         "tarvo-cli: baudrate=2401 in Tarvo.ini is not a bus rate: ignored, using 9600 bit/s\n"},
        {"no port", "[COM]\nport=x\n", 0, 0, 1, 9600,
         "tarvo-cli: port=x in Tarvo.ini is not a port number: ignored, using COM1\n"},
        {"a directory", "/", 0, 0, 1, 9600,
         "tarvo-cli: Tarvo.ini cannot be read (Is a directory): ignored, using COM1 at 9600 bit/s\n"},
        {"a directory, the port given", "/", 4, 0, 4, 9600,
         "tarvo-cli: Tarvo.ini cannot be read (Is a directory): ignored, using 9600 bit/s\n"},
        {"a directory, both given", "/", 4, 300, 4, 300, ""},
        {"a bad rate, the rate given", "[COM]\nbaudrate=2401\n", 0, 1200, 1, 1200, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(dir_ + "/Tarvo.ini");
        if (c.file && std::string(c.file) == "/") {
            std::filesystem::create_directory(dir_ + "/Tarvo.ini");
        } else if (c.file) {
            std::ofstream(dir_ + "/Tarvo.ini") << c.file;
        }
        BusOptions options;
        options.port = c.option_port;
        options.baud = c.option_baud;
        int port = 0, baud = 0;
        std::ostringstream err;
        settings_port_and_rate(options, port, baud, err);
        EXPECT_EQ(port, c.port);
        EXPECT_EQ(baud, c.baud);
        EXPECT_EQ(err.str(), c.said);
    }
}

// Timing, extra wait, repeats and hex digits: an option wins over the file, the file over the
// default; a bad value in the file keeps the default and says so on the debug channel.
TEST_F(SettingsFolder, BusSettingsComeFromTheOptionsThenTheFileThenTheDefaults) {
    struct Case {
        const char* what;
        const char* file;
        std::vector<std::string> args;  // as given to tarvo-cli search
        TimingMode timing;
        int extra_wait, retries;
        bool hex_digits;
        const char* debug_line;  // "" for none
        const char* said = "";   // on stderr
        bool retries_always = false;
    };
    const Case cases[] = {
        {"defaults", "", {}, TimingMode::standard, 0, 0, false, ""},
        {"file", "[COM]\ntiming=fast\nextra_wait_ms=120\n[SEARCH]\nhex_digits=1\n", {}, TimingMode::fast, 120, 1, true, ""},
        {"file repeats", "[COM]\ntiming=fast\nretries=3\n", {}, TimingMode::fast, 0, 3, false, ""},
        {"options over the file", "[COM]\ntiming=fast\nextra_wait_ms=120\nretries=2\n",
         {"--timing", "standard", "--extra-wait", "7", "--retries", "0"}, TimingMode::standard, 7, 0, false, ""},
        {"option timing, file silent: its default repeats", "", {"--timing", "fast", "--hex-digits"}, TimingMode::fast,
         0, 1, true, ""},
        {"bad timing", "[COM]\ntiming=quick\n", {}, TimingMode::standard, 0, 0, false,
         "Tarvo.ini: [COM] timing=quick is not standard or fast: standard is used\n",
         "tarvo-cli: timing=quick in Tarvo.ini is not standard or fast: ignored, using standard\n"},
        {"bad timing, the option given", "[COM]\ntiming=quick\n", {"--timing", "FAST"}, TimingMode::fast, 0, 1, false,
         "Tarvo.ini: [COM] timing=quick is not standard or fast: standard is used\n", ""},
        {"timing in capitals", "[COM]\ntiming=FAST\n", {}, TimingMode::fast, 0, 1, false, ""},
        {"bad extra wait", "[COM]\ntiming=fast\nextra_wait_ms=5001\n", {}, TimingMode::fast, 0, 1, false,
         "Tarvo.ini: [COM] extra_wait_ms=5001 is not 0..5000: 0 is used\n",
         "tarvo-cli: extra_wait_ms=5001 in Tarvo.ini is not 0..5000: ignored, using 0\n"},
        {"repeats always from the file", "[COM]\ntiming=fast\nretries_always=1\n", {}, TimingMode::fast, 0, 1, false,
         "", "", true},
        {"repeats always as an option", "", {"--timing", "fast", "--retries-always"}, TimingMode::fast, 0, 1, false, "",
         "", true},
        {"bad repeats", "[COM]\nretries=1x\n", {}, TimingMode::standard, 0, 0, false,
         "Tarvo.ini: [COM] retries=1x is not 0..3: the timing's default is used\n",
         "tarvo-cli: retries=1x in Tarvo.ini is not 0..3: ignored, using the timing's default\n"},
        {"bad hex digits", "[SEARCH]\nhex_digits=yes\n", {}, TimingMode::standard, 0, 0, false,
         "Tarvo.ini: [SEARCH] hex_digits=yes is not 0 or 1: 0 is used\n",
         "tarvo-cli: hex_digits=yes in Tarvo.ini is not 0 or 1: ignored, using 0\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::ofstream(dir_ + "/Tarvo.ini", std::ios::trunc) << c.file;
        CLI::App app;
        BusOptions options;
        add_bus_options(app, options);
        add_search_options(app, options);
        std::vector<std::string> args(c.args.rbegin(), c.args.rend());  // CLI11 takes them last first
        app.parse(args);
        DebugCapture debug;
        CommandBlock block{};
        std::ostringstream err;
        apply_bus_settings(block, bus_settings_of(options, err));
        EXPECT_EQ(err.str(), c.said);
        EXPECT_EQ(block.timing, c.timing);
        EXPECT_EQ(block.extra_wait_ms, c.extra_wait);
        EXPECT_EQ(block.retries, c.retries);
        EXPECT_EQ(block.hex_digits != 0, c.hex_digits);
        EXPECT_EQ(block.retries_always != 0, c.retries_always);
        if (*c.debug_line) {
            EXPECT_TRUE(debug.contains(c.debug_line));
        } else {
            EXPECT_TRUE(debug.lines.empty()) << debug.lines.front();
        }
    }
}

TEST(CliBusOptions, BadTimingValuesAreUsageErrorsThatNameTheRange) {
    struct Case {
        std::vector<std::string> args;
        const char* named;
    };
    const Case cases[] = {
        {{"--timing", "quick"}, "standard"},
        {{"--extra-wait", "5001"}, "5000"},
        {{"--extra-wait", "-1"}, "5000"},
        {{"--retries", "4"}, "3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        CLI::App app;
        BusOptions options;
        add_bus_options(app, options);
        try {
            app.parse(std::vector<std::string>(c.args.rbegin(), c.args.rend()));
            ADD_FAILURE() << "accepted";
        } catch (const CLI::ParseError& e) {
            EXPECT_NE(e.get_exit_code(), 0);
            EXPECT_NE(std::string(e.what()).find(c.named), std::string::npos) << e.what();
        }
    }
}

TEST(CliHallo, SaysWhatCameWhenItIsNoAcknowledgement) {
    struct Case {
        std::vector<Bytes> answer;
        const char* said;
        int status;
    };
    const Case cases[] = {
        {{hex("E5")}, "OK\n", 0},
        {{}, "No Answer\n", 1},
        {{hex("E5 E5")}, "Unknown: 2 bytes that are not an acknowledgement (E5 E5)\n", 0},
        {{hex("10"), hex("5B 5C")}, "Unknown: 3 bytes that are not an acknowledgement (10 5B 5C)\n", 0},
    };
    debug_set_enabled(false);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.said);
        VirtualClock clock;
        ScriptedLine line;
        line.answer(c.answer);
        // The --raw printer installed before still gets every line.
        int raw_lines = 0;
        set_raw_data_sink([](void* n, const char*, const uint8_t*, int) { ++*static_cast<int*>(n); }, &raw_lines);
        std::ostringstream out;
        EXPECT_EQ(hallo_on(line.handle(), 2400, out), c.status);
        EXPECT_EQ(out.str(), c.said);
        EXPECT_EQ(raw_lines, 2);
        void* context = nullptr;
        raw_data_sink(context);
        EXPECT_EQ(context, &raw_lines);  // put back after the command
        set_raw_data_sink(nullptr, nullptr);
    }
}

}  // namespace

namespace {

// A port is named once where its device is called as the port is (Windows).
TEST(CliBusOptions, APortIsNamedOnceWhereItsDeviceHasItsName) {
    EXPECT_EQ(port_label(3, "/dev/ttyS2"), "COM3 (/dev/ttyS2)");
    EXPECT_EQ(port_label(1, "COM1"), "COM1");
    EXPECT_EQ(port_label(12, "\\\\.\\COM12"), "COM12");
    EXPECT_EQ(port_label(1, "COM12"), "COM1 (COM12)");
    EXPECT_EQ(port_label(0, "./tarvo-bus"), "./tarvo-bus");
}

}  // namespace

namespace {

// A log whose lines cannot be written (a full disk) is said, and the run is no success.
TEST(CliBusOptions, ALogThatCannotBeWrittenFailsTheRun) {
#ifdef _WIN32
    GTEST_SKIP() << "no /dev/full";
#endif
    BusOptions options;
    options.log = "/dev/full";
    ASSERT_TRUE(apply_output_options(options));
    debug_line("a line for the log");
    testing::internal::CaptureStderr();
    EXPECT_EQ(finish_output(0), 1);
    EXPECT_EQ(finish_output(2), 2);  // closed: said once
    const std::string said = testing::internal::GetCapturedStderr();
    debug_set_sink(nullptr, nullptr);
    debug_set_enabled(false);
    EXPECT_EQ(said, "tarvo-cli: the log /dev/full could not be written (No space left on device): its lines are lost\n");
}

}  // namespace
