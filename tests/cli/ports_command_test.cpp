// tarvo-cli ports against a /dev of the test's own: which ports exist, their state, and the
// USB adapter names.
#include <gtest/gtest.h>

#ifdef _WIN32
// The port listing there comes from the registry, which these tests do not cover.
TEST(PortsTest, ListsDevicesOfAPosixDevFolder) { GTEST_SKIP() << "lists a /dev folder: POSIX only"; }
#else
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "cli/ports_command.h"

namespace {

namespace fs = std::filesystem;

// Each line's words joined by "|": the columns without their padding.
std::vector<std::string> rows_of(const std::string& text) {
    std::vector<std::string> rows;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string row;
        // The separator goes in front of each word but the first. Words split at blanks, so the
        // state "in use" shows up as in|use.
        for (std::string word; words >> word;) row += (row.empty() ? "" : "|") + word;
        rows.push_back(row);
    }
    return rows;
}

class PortsTest : public testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/tarvo-ports-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        old_ = fs::current_path();
        fs::current_path(dir_);  // no Tarvo.ini: the default port table
        fs::create_directories(dir_ / "dev/serial/by-id");
    }
    void TearDown() override {
        if (held_ >= 0) ::close(held_);
        for (int master : masters_) ::close(master);
        fs::current_path(old_);
        fs::remove_all(dir_);
    }
    // A character device under the test's /dev: a link to a pseudo-terminal of its own.
    void device(const char* name) {
        int master = ::posix_openpt(O_RDWR | O_NOCTTY);
        ASSERT_GE(master, 0);
        ASSERT_EQ(::grantpt(master), 0);
        ASSERT_EQ(::unlockpt(master), 0);
        masters_.push_back(master);
        fs::create_symlink(::ptsname(master), dir_ / "dev" / name);
    }
    std::string root() const { return (dir_ / "dev").string(); }

    fs::path dir_, old_;
    int held_ = -1;
    std::vector<int> masters_;
};

TEST_F(PortsTest, ListsTheExistingPortsWithStateAndAdapter) {
    device("ttyS0");
    device("ttyS3");
    device("ttyUSB1");
    device("ttyACM0");
    // The target is relative to the link's own folder: from dev/serial/by-id two steps up lead to
    // dev/ttyUSB1. The link's name is what the listing shows as the adapter.
    fs::create_symlink("../../ttyUSB1", dir_ / "dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10K1234-if00-port0");
    // Another program holds COM4.
    held_ = ::open((dir_ / "dev/ttyS3").c_str(), O_RDONLY);
    // A flock belongs to the open file, not to the process, so a second open of ttyS3 within this
    // test meets the lock just as another program would. LOCK_NB makes a refusal an error and not
    // a wait.
    ASSERT_EQ(::flock(held_, LOCK_EX | LOCK_NB), 0);

    std::ostringstream out, err;
    EXPECT_EQ(ports_on(root(), false, out, err), 0);
    const std::string r = root();
    // The rows follow the COM numbers of the default table: ttyS0 is COM1 and ttyS3 COM4, ttyUSB1
    // is COM10 and ttyACM0 COM25. Names without a file are left out.
    EXPECT_EQ(rows_of(out.str()), (std::vector<std::string>{
                                      "COM1|" + r + "/ttyS0|free",
                                      "COM4|" + r + "/ttyS3|in|use",
                                      "COM10|" + r + "/ttyUSB1|free|usb-FTDI_FT232R_USB_UART_A10K1234-if00-port0",
                                      "COM25|" + r + "/ttyACM0|free",
                                  }));
    EXPECT_EQ(err.str(), "");

    std::ostringstream json_out;
    EXPECT_EQ(ports_on(root(), true, json_out, err), 0);
    auto list = nlohmann::json::parse(json_out.str());
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(list[1]["name"], "COM4");
    EXPECT_EQ(list[1]["state"], "in use");
    EXPECT_EQ(list[2]["device"], r + "/ttyUSB1");
    EXPECT_EQ(list[2]["adapter"], "usb-FTDI_FT232R_USB_UART_A10K1234-if00-port0");
    // A port without a by-id link has null here, not an empty string.
    EXPECT_TRUE(list[0]["adapter"].is_null());
}

TEST_F(PortsTest, NoPortAtAllExitsWithOne) {
    std::ostringstream out, err;
    EXPECT_EQ(ports_on(root(), false, out, err), 1);
    EXPECT_EQ(out.str(), "");
    EXPECT_NE(err.str().find("none of the ports COM1..COM32"), std::string::npos);
    std::ostringstream json_out;
    EXPECT_EQ(ports_on(root(), true, json_out, err), 1);
    // JSON output remains a valid, empty list; only the status says that nothing was found.
    EXPECT_EQ(json_out.str(), "[]\n");
}

// A port the settings file points elsewhere is looked at there.
TEST_F(PortsTest, ThePortTableOfTheSettingsFileHolds) {
    std::ofstream(dir_ / "Tarvo.ini") << "[PORTS]\nCOM7=" << (dir_ / "bus").string() << "\n";
    std::ofstream(dir_ / "bus") << "";
    std::ostringstream out, err;
    // The test's dev folder holds no device, so the one entry can only come from the COM7 line,
    // whose path lies outside that folder.
    EXPECT_EQ(ports_on(root(), true, out, err), 0);
    auto list = nlohmann::json::parse(out.str());
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]["name"], "COM7");
    EXPECT_EQ(list[0]["device"], (dir_ / "bus").string());
}

// What the port table points at may be no serial device at all: it is listed as such, never
// as a free port; a gateway entry is listed as a gateway, without connecting to it.
TEST_F(PortsTest, FilesFoldersAndFifosAreNoPortsAndGatewaysAreListed) {
    std::ofstream(dir_ / "dev/ttyS0") << "";
    fs::create_directory(dir_ / "dev/ttyS1");
    ASSERT_EQ(::mkfifo((dir_ / "dev/ttyS2").c_str(), 0600), 0);
    std::ofstream(dir_ / "Tarvo.ini") << "[PORTS]\nCOM9=tcp:127.0.0.1:10001\nCOM10=rfc2217:gateway.example:2217\n";
    std::ostringstream out, err;
    EXPECT_EQ(ports_on(root(), true, out, err), 0);
    auto list = nlohmann::json::parse(out.str());
    std::vector<std::string> states;
    for (const auto& port : list) states.push_back(port["name"].get<std::string>() + " " + port["state"].get<std::string>());
    EXPECT_EQ(states, (std::vector<std::string>{"COM1 not a serial device", "COM2 not a serial device",
                                                "COM3 not a serial device", "COM9 gateway", "COM10 gateway"}));
    EXPECT_EQ(list[3]["device"], "tcp:127.0.0.1:10001");
}

}  // namespace
#endif
