// What tarvo-cli says about the line: a refused open names the cause first, and a command
// that nothing answered names the port, the rate and where each came from.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include "test_support.h"
#include "cli/bus_options.h"
#include "platform/text.h"

namespace {

// The hints go by the code in its own domain: the same number is another cause on Windows.
TEST(CliLineMessages, ARefusedOpenNamesTheCauseThenOneHint) {
    const std::string dialout =
        "tarvo-cli: no permission: add yourself to the dialout group (sudo adduser $USER dialout), then log in again\n";
    const std::string absent =
        "tarvo-cli: no such device: is the adapter plugged in? 'tarvo-cli ports' lists the ports there are\n";
    const std::string in_use = "tarvo-cli: is another program using it?\n";
    constexpr ErrorDomain posix = ErrorDomain::posix;
    constexpr ErrorDomain windows = ErrorDomain::windows;
    struct Case {
        const char* what;
        std::string path;
        int port;
        SerialOpenResult result;
        std::string step;  // as the message names it
        std::string hint;
    };
    const Case cases[] = {
        {"no permission", "/dev/ttyUSB0", 9, {nullptr, SerialOpenStep::open, {posix, EACCES}, nullptr}, "", dialout},
        {"missing file", "/dev/ttyUSB3", 12, {nullptr, SerialOpenStep::open, {posix, ENOENT}, nullptr}, "", absent},
        {"busy", "/dev/ttyS0", 1, {nullptr, SerialOpenStep::open, {posix, EBUSY}, nullptr}, "", in_use},
        {"locked by another program", "/dev/ttyS0", 1,
         {nullptr, SerialOpenStep::port_in_use, {posix, EWOULDBLOCK}, nullptr}, "port in use: ", in_use},
        {"a device path, no hint", "/tmp/bus", 0, {nullptr, SerialOpenStep::line_settings, {posix, EINVAL}, nullptr},
         "line settings: ", ""},
        {"held by another program on Windows", "COM3", 3, {nullptr, SerialOpenStep::open, {windows, 5}, nullptr}, "",
         in_use},
        {"shared on Windows", "COM3", 3, {nullptr, SerialOpenStep::open, {windows, 32}, nullptr}, "", in_use},
        {"no such port on Windows", "COM7", 7, {nullptr, SerialOpenStep::open, {windows, 2}, nullptr}, "", absent},
        {"ERROR_INVALID_FUNCTION, not EPERM", "COM3", 3, {nullptr, SerialOpenStep::open, {windows, 1}, nullptr}, "",
         ""},
        {"ERROR_INVALID_DATA, not EACCES", "COM3", 3, {nullptr, SerialOpenStep::open, {windows, 13}, nullptr}, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The port once where the device has its name (Windows), else the port and its device.
        const std::string com = "COM" + std::to_string(c.port);
        std::string port = c.port == 0 ? c.path : c.path == com ? com : com + " (" + c.path + ")";
        std::string cause = cp1252_to_utf8(serial_error_text(c.result.error));
        EXPECT_FALSE(cause.empty());
        EXPECT_EQ(open_failure_message(c.path, c.port, c.result),
                  "tarvo-cli: cannot open " + port + ": " + c.step + cause + "\n" + c.hint);
    }
}

// The system's words, where the code is this system's own.
TEST(CliLineMessages, TheCauseIsTheSystemsText) {
#ifdef _WIN32
    const SystemError denied{ErrorDomain::windows, 5};
#else
    const SystemError denied{ErrorDomain::posix, EACCES};
#endif
    const SerialOpenResult refused{nullptr, SerialOpenStep::open, denied, nullptr};
    std::string message = open_failure_message("/dev/ttyS0", 0, refused);
    EXPECT_NE(message.find("cannot open /dev/ttyS0: "), std::string::npos);
    EXPECT_NE(message.find("denied"), std::string::npos) << message;
    EXPECT_EQ(serial_error_text({ErrorDomain::none, 0}), "error 0");
    const SerialOpenResult gateway{nullptr, SerialOpenStep::connect, {}, "the gateway refused the connection"};
    EXPECT_EQ(open_failure_message("tcp:meter:10001", 0, gateway),
              "tarvo-cli: cannot open tcp:meter:10001: connect: the gateway refused the connection\n");
}

class CliLineUsed : public testing::Test {
protected:
    void SetUp() override {
        dir_ = make_scratch_dir("tarvo-line");
        ASSERT_FALSE(dir_.empty());
        old_ = std::filesystem::current_path();
        std::filesystem::current_path(dir_);
    }
    void TearDown() override {
        std::filesystem::current_path(old_);
        std::filesystem::remove_all(dir_);
    }
    std::filesystem::path dir_, old_;
};

TEST_F(CliLineUsed, SaysWhereThePortAndTheRateCameFrom) {
    struct Case {
        const char* what;
        const char* settings;  // nullptr: no Tarvo.ini
        int port_option;
        const char* device_option;
        int baud_option;
        std::string text;
    };
    const Case cases[] = {
        {"no settings file", nullptr, 0, "", 0, "COM1 (/dev/ttyS0) at 9600 bit/s, the defaults: no Tarvo.ini here"},
        {"a file without the keys", "[COM]\n", 0, "", 0,
         "COM1 (/dev/ttyS0) at 9600 bit/s, the defaults: Tarvo.ini names neither"},
        {"both from the file", "[COM]\nport=1\nbaudrate=2400\n", 0, "", 0,
         "COM1 (/dev/ttyS0) at 9600 bit/s, both from Tarvo.ini"},
        {"options over the file", "[COM]\nbaudrate=2400\n", 1, "", 300,
         "COM1 (/dev/ttyS0) at 9600 bit/s, port from --port, rate from --baud"},
        {"a device and the default rate", nullptr, 0, "/tmp/bus", 0,
         "/tmp/bus at 9600 bit/s, port from --device, rate the default"},
        {"rate from the file only", "[COM]\nbaudrate=2400\n", 0, "", 0,
         "COM1 (/dev/ttyS0) at 9600 bit/s, port the default, rate from Tarvo.ini"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(dir_ / "Tarvo.ini");
        if (c.settings) std::ofstream(dir_ / "Tarvo.ini") << c.settings;
        BusOptions options;
        options.port = c.port_option;
        options.device = c.device_option;
        options.baud = c.baud_option;
        // The rate given here is the one used; the text only says where it came from.
        std::string path = *c.device_option ? c.device_option : "/dev/ttyS0";
        EXPECT_EQ(line_used_text(options, 1, path, 9600), c.text);
    }
}

}  // namespace
