// What tarvo-cli says about the line: a refused open names the cause first, and a command
// that nothing answered names the port, the rate and where each came from.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include "test_support.h"
#include "cli/bus_options.h"

namespace {

TEST(CliLineMessages, ARefusedOpenNamesTheCauseThenOneHint) {
#ifdef _WIN32
    GTEST_SKIP() << "errno causes and the Linux hints; Windows codes name themselves";
#endif
    struct Case {
        const char* what;
        std::string path;
        int port;
        SerialOpenResult result;
        std::string message;
    };
    const std::string dialout =
        "tarvo-cli: no permission: add yourself to the dialout group (sudo adduser $USER dialout), then log in again\n";
    const std::string absent =
        "tarvo-cli: no such device: is the adapter plugged in? 'tarvo-cli ports' lists the ports there are\n";
    const Case cases[] = {
        {"no permission", "/dev/ttyUSB0", 9, {nullptr, "open", EACCES, nullptr},
         "tarvo-cli: cannot open /dev/ttyUSB0 (COM9): Permission denied\n" + dialout},
        {"missing file", "/dev/ttyUSB3", 12, {nullptr, "open", ENOENT, nullptr},
         "tarvo-cli: cannot open /dev/ttyUSB3 (COM12): No such file or directory\n" + absent},
        {"busy", "/dev/ttyS0", 1, {nullptr, "open", EBUSY, nullptr},
         "tarvo-cli: cannot open /dev/ttyS0 (COM1): Device or resource busy\ntarvo-cli: is another program using it?\n"},
        {"locked by another program", "/dev/ttyS0", 1, {nullptr, "port in use", EWOULDBLOCK, nullptr},
         "tarvo-cli: cannot open /dev/ttyS0 (COM1): port in use: Resource temporarily unavailable\n"
         "tarvo-cli: is another program using it?\n"},
        {"a device path, no hint", "/tmp/bus", 0, {nullptr, "line settings", EINVAL, nullptr},
         "tarvo-cli: cannot open /tmp/bus: line settings: Invalid argument\n"},
        {"a cause without a code", "tcp:meter:10001", 0, {nullptr, "connect", 0, "the gateway refused the connection"},
         "tarvo-cli: cannot open tcp:meter:10001: connect: the gateway refused the connection\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(open_failure_message(c.path, c.port, c.result), c.message);
    }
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
