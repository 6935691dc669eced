// The serial layer on a real pseudo-terminal pair: the tool holds the slave, the test the
// master, as the simulated bus does.
#include <fcntl.h>
#include <poll.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>
#include <thread>

#include "serial/port_names.h"
#include "serial/serial_port.h"
#include "serial_fixtures.h"
#include "test_support.h"

namespace {

constexpr const char* kOpenFailed = "Can't open COM- PORT!\nCOM is in use or not availabel.";
constexpr const char* kStateFailed = "Error in SetCommState- Function";

using Chars = std::vector<unsigned char>;

bool any_line_contains(const DebugCapture& debug, const std::string& part) {
    for (const std::string& line : debug.lines)
        if (line.find(part) != std::string::npos) return true;
    return false;
}

TEST(SerialPty, BytesTravelBothWaysAndAnEmptyReadReturnsAtOnce) {
    PtyPair pty;
    BoxRecorder boxes;
    SerialHandle port = serial_open_device(pty.slave_path.c_str(), 2400).port;
    ASSERT_NE(port, nullptr);

    uint8_t idle[kSerialReadSize];
    int count = -1;
    EXPECT_TRUE(serial_read(port, idle, &count));
    EXPECT_EQ(count, 0);

    const uint8_t snd_nke[] = {0x10, 0x40, 0xFE, 0x3E, 0x16};
    EXPECT_TRUE(serial_write(port, snd_nke, 5));
    EXPECT_EQ(pty.master_read(5), Chars(snd_nke, snd_nke + 5));

    // Every byte value arrives unchanged: raw mode, no translation of CR, NL or XON.
    Chars all(256);
    for (int i = 0; i < 256; ++i) all[static_cast<std::size_t>(i)] = static_cast<unsigned char>(i);
    pty.master_write(all);
    EXPECT_EQ(read_port(port, all.size()), all);

    serial_close(port);
    EXPECT_TRUE(boxes.boxes.empty());
}

TEST(SerialPty, RateIsVisibleOnTheMasterAndAReopenAtTheSameRateWorks) {
    const struct {
        int baud;
        speed_t speed;
    } rates[] = {{300, B300},   {600, B600},   {1200, B1200},   {2400, B2400},
                 {4800, B4800}, {9600, B9600}, {19200, B19200}, {38400, B38400}};
    PtyPair pty;
    BoxRecorder boxes;
    for (const auto& rate : rates) {
        for (int round = 0; round < 2; ++round) {
            SCOPED_TRACE(testing::Message() << rate.baud << " Bd, open " << round + 1);
            SerialHandle port = serial_open_device(pty.slave_path.c_str(), rate.baud).port;
            ASSERT_NE(port, nullptr);
            termios tio;
            ASSERT_EQ(::tcgetattr(pty.master, &tio), 0);
            EXPECT_EQ(::cfgetospeed(&tio), rate.speed);
            serial_close(port);
        }
    }
    EXPECT_TRUE(boxes.boxes.empty());
}

TEST(SerialPty, APtyThatRefusesParityIsOpenedWithoutItAndSaysSo) {
    PtyPair pty;
    BoxRecorder boxes;
    SerialHandle first = serial_open_device(pty.slave_path.c_str(), 9600).port;
    ASSERT_NE(first, nullptr);
    serial_close(first);
    DebugCapture debug;
    SerialHandle again = serial_open_device(pty.slave_path.c_str(), 9600).port;
    ASSERT_NE(again, nullptr);
    serial_close(again);
    // Only a kernel that refuses the repeated request takes the retry; it must be announced.
    bool refused = any_line_contains(debug, "pty without parity support");
    if (refused) EXPECT_EQ(debug.lines.size(), 1u);
    else EXPECT_TRUE(debug.lines.empty());
    EXPECT_TRUE(boxes.boxes.empty());
}

TEST(SerialPty, AnOpenPortIsRefusedToASecondOpenAndToTheProbe) {
    PtyPair pty;
    ScratchDir dir;
    dir.write_file("Tarvo.ini", "[PORTS]\nCOM5=" + pty.slave_path + "\n");
    BoxRecorder boxes;
    EXPECT_TRUE(serial_probe(5));

    SerialHandle port = serial_open(5, 9600).port;
    ASSERT_NE(port, nullptr);
    EXPECT_FALSE(serial_probe(5));
    {
        DebugCapture debug;
        EXPECT_EQ(serial_open_device(pty.slave_path.c_str(), 9600).port, nullptr);
        ASSERT_EQ(boxes.boxes.size(), 1u);
        EXPECT_EQ(boxes.boxes[0].first, std::string(kSerialBoxCaption));
        EXPECT_EQ(boxes.boxes[0].second, kOpenFailed);
        // The reason goes to the debug channel.
        EXPECT_TRUE(any_line_contains(debug, std::strerror(EWOULDBLOCK)) ||
                    any_line_contains(debug, std::strerror(EBUSY)));
    }
    // The refused open must not have taken the port from its holder.
    const uint8_t byte = 0xE5;
    EXPECT_TRUE(serial_write(port, &byte, 1));
    EXPECT_EQ(pty.master_read(1), Chars{0xE5});

    serial_close(port);
    EXPECT_TRUE(serial_probe(5));
    SerialHandle after = serial_open(5, 9600).port;
    EXPECT_NE(after, nullptr);
    serial_close(after);
    EXPECT_EQ(boxes.boxes.size(), 1u);
}

TEST(SerialPty, ProbeClampsThePortNumber) {
    PtyPair pty;
    ScratchDir dir;
    dir.write_file("Tarvo.ini", "[PORTS]\nCOM1=" + pty.slave_path + "\nCOM32=" + pty.slave_path +
                                    "\nCOM2=/nonexistent/tty\nCOM31=/nonexistent/tty\n");
    EXPECT_TRUE(serial_probe(0));
    EXPECT_TRUE(serial_probe(-7));
    EXPECT_TRUE(serial_probe(40));
    EXPECT_FALSE(serial_probe(2));
    EXPECT_FALSE(serial_probe(31));
}

TEST(SerialPty, CloseClearsTheExclusiveFlag) {
    PtyPair pty;
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "first open" : "re-open");
        SerialHandle port = serial_open_device(pty.slave_path.c_str(), 9600).port;
        ASSERT_NE(port, nullptr);
        int other = ::open(pty.slave_path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (other >= 0) {  // root passes TIOCEXCL; the flag must still be set
            int exclusive = 0;
            ASSERT_EQ(::ioctl(other, TIOCGEXCL, &exclusive), 0);
            EXPECT_NE(exclusive, 0);
            ::close(other);
        } else {
            EXPECT_EQ(errno, EBUSY);
        }
        serial_close(port);

        int later = ::open(pty.slave_path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        ASSERT_GE(later, 0) << std::strerror(errno);
        int exclusive = 1;
        ASSERT_EQ(::ioctl(later, TIOCGEXCL, &exclusive), 0);
        EXPECT_EQ(exclusive, 0);
        ::close(later);
    }
}

TEST(SerialPty, QueuedInputIsGoneAfterCloseAndReopenStartsEmpty) {
    PtyPair pty;
    // A second descriptor keeps the terminal and its input queue alive between the opens.
    int keeper = ::open(pty.slave_path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(keeper, 0);
    SerialHandle port = serial_open_device(pty.slave_path.c_str(), 2400).port;
    ASSERT_NE(port, nullptr);
    auto wait_for_input = [keeper] {
        pollfd ready{keeper, POLLIN, 0};
        return ::poll(&ready, 1, 2000) == 1;
    };
    pty.master_write({0x68, 0x03, 0x03, 0x68});
    ASSERT_TRUE(wait_for_input());
    serial_close(port);
    unsigned char left[16];
    EXPECT_LE(::read(keeper, left, sizeof left), 0);

    pty.master_write({0x01, 0x02, 0x03});
    ASSERT_TRUE(wait_for_input());
    port = serial_open_device(pty.slave_path.c_str(), 2400).port;
    ASSERT_NE(port, nullptr);
    uint8_t buf[kSerialReadSize];
    int count = -1;
    EXPECT_TRUE(serial_read(port, buf, &count));
    EXPECT_EQ(count, 0);
    serial_close(port);
    ::close(keeper);
}

TEST(SerialOpen, FailuresShowTheBoxOfTheirStepAndTheReason) {
    PtyPair pty;
    const struct {
        std::string path;
        int baud;
        const char* box;
        const char* reason;
        std::string step;
        int error;
    } cases[] = {
        {"/nonexistent/ttyX", 9600, kOpenFailed, "No such file or directory", "open", ENOENT},
        {"/dev/null", 9600, kOpenFailed, "Inappropriate ioctl for device", "exclusive use", ENOTTY},
        {"", 9600, kOpenFailed, "No such file or directory", "open", ENOENT},
        {pty.slave_path, 12345, kStateFailed, "12345", "line settings", EINVAL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path + " at " + std::to_string(c.baud));
        BoxRecorder boxes;
        DebugCapture debug;
        SerialOpenResult opened = serial_open_device(c.path.c_str(), c.baud);
        EXPECT_EQ(opened.port, nullptr);
        EXPECT_EQ(serial_open_step_text(opened.failed_step), c.step);
        EXPECT_EQ(opened.error.domain, ErrorDomain::posix);
        EXPECT_EQ(opened.error.code, c.error);
        EXPECT_TRUE(any_line_contains(debug, serial_open_failure_text(c.path.c_str(), opened)));
        ASSERT_EQ(boxes.boxes.size(), 1u);
        EXPECT_EQ(boxes.boxes[0].first, std::string(kSerialBoxCaption));
        EXPECT_EQ(boxes.boxes[0].second, c.box);
        EXPECT_TRUE(any_line_contains(debug, c.reason));
    }
    // A refused open leaves the port free.
    SerialHandle port = serial_open_device(pty.slave_path.c_str(), 9600).port;
    EXPECT_NE(port, nullptr);
    serial_close(port);
}

TEST(SerialOpen, APortOutsideTheTableIsRefusedWithTheBox) {
    BoxRecorder boxes;
    EXPECT_EQ(serial_open(0, 9600).port, nullptr);
    EXPECT_EQ(serial_open(33, 9600).port, nullptr);
    ASSERT_EQ(boxes.boxes.size(), 2u);
    EXPECT_EQ(boxes.boxes[1].second, kOpenFailed);
}

}  // namespace

namespace {

// More than the pty's queue holds: the write meets EAGAIN, waits for room and goes on, so the
// reader that starts late still gets every byte in order.
TEST(SerialPty, AWriteLongerThanTheQueueWaitsForRoom) {
    PtyPair pty;
    SerialHandle port = serial_open_device(pty.slave_path.c_str(), 9600).port;
    ASSERT_NE(port, nullptr);
    std::vector<uint8_t> bytes(256 * 1024);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7);
    std::vector<uint8_t> got;
    std::thread reader([&] {
        ::usleep(100000);  // the queue fills first
        uint8_t buf[4096];
        while (got.size() < bytes.size()) {
            pollfd ready{pty.master, POLLIN, 0};
            if (::poll(&ready, 1, 3000) != 1) break;
            ssize_t n = ::read(pty.master, buf, sizeof buf);
            if (n <= 0) break;
            got.insert(got.end(), buf, buf + n);
        }
    });
    EXPECT_TRUE(serial_write(port, bytes.data(), static_cast<int>(bytes.size())));
    reader.join();
    EXPECT_TRUE(got == bytes) << got.size() << " of " << bytes.size() << " bytes";
    serial_close(port);
}

}  // namespace
