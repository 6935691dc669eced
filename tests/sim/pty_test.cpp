// The bus behind a pseudo-terminal, driven by raw bytes from here as the tool would send them.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>

#include "platform/clock.h"
#include "sim_fixture.h"

namespace {

struct SpeedName {
    int baud;
    speed_t speed;
};
constexpr SpeedName kSpeeds[] = {{2400, B2400}, {9600, B9600}, {19200, B19200}};

// The tool's end: raw, at a rate, reads that do not wait.
struct ToolEnd {
    int fd = -1;
    explicit ToolEnd(const std::string& path, int baud) {
        fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        EXPECT_GE(fd, 0) << path;
        set_baud(baud);
    }
    ~ToolEnd() { close_now(); }
    ToolEnd(const ToolEnd&) = delete;
    ToolEnd& operator=(const ToolEnd&) = delete;

    void close_now() {
        if (fd >= 0) close(fd);
        fd = -1;
    }
    void set_baud(int baud) {
        termios settings{};
        tcgetattr(fd, &settings);
        cfmakeraw(&settings);
        settings.c_cflag |= CLOCAL | CREAD;
        for (const SpeedName& s : kSpeeds) {
            if (s.baud == baud) {
                cfsetospeed(&settings, s.speed);
                cfsetispeed(&settings, s.speed);
            }
        }
        ASSERT_EQ(tcsetattr(fd, TCSANOW, &settings), 0);
    }
    // Sends, waits up to a second for the first byte, then collects until `quiet_ms` pass
    // without one.
    Bytes ask(const Bytes& request, int quiet_ms = 30, int* reads_with_bytes = nullptr) {
        return collect(request, 1000, quiet_ms, reads_with_bytes);
    }
    // Sends and collects whatever comes within `wait_ms`.
    Bytes silent(const Bytes& request, int wait_ms = 100) { return collect(request, wait_ms, wait_ms, nullptr); }

    Bytes collect(const Bytes& request, int first_byte_ms, int quiet_ms, int* reads_with_bytes) {
        EXPECT_EQ(write(fd, request.data(), request.size()), static_cast<ssize_t>(request.size()));
        Bytes got;
        int64_t start = monotonic_ms();
        int64_t last = 0;
        int reads = 0;
        while (got.empty() ? monotonic_ms() - start < first_byte_ms : monotonic_ms() - last < quiet_ms) {
            pollfd p{fd, POLLIN, 0};
            poll(&p, 1, 5);
            uint8_t buffer[512];
            ssize_t n = read(fd, buffer, sizeof buffer);
            if (n > 0) {
                got.insert(got.end(), buffer, buffer + n);
                last = monotonic_ms();
                ++reads;
            }
        }
        if (reads_with_bytes) *reads_with_bytes = reads;
        return got;
    }
};

struct PtyBus : ::testing::Test {
    std::string dir;
    std::string link;
    SimBus bus;
    SimPty* pty = nullptr;

    void SetUp() override {
        char templ[] = "/tmp/tarvo-sim-test-XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        dir = templ;
        link = dir + "/bus";
        sim_demo_bus(bus, 2400);
    }
    void start() {
        std::string error;
        pty = sim_pty_start(bus, link.c_str(), error);
        ASSERT_NE(pty, nullptr) << error;
    }
    void TearDown() override {
        sim_pty_stop(pty);
        rmdir(dir.c_str());
    }
};

TEST_F(PtyBus, ServesTheToolAtItsRateAcrossReopensAndRemovesTheLink) {
    start();
    char target[128] = {};
    ASSERT_GT(readlink(link.c_str(), target, sizeof target - 1), 0);
    EXPECT_EQ(pty->device_path, target);
    {
        ToolEnd tool(link, 2400);
        EXPECT_TRUE(same_bytes(kAck, tool.ask(snd_nke(254))));
        // The FCB rule on the pty: a repeat, then the next telegram of the heat meter.
        Bytes first = tool.ask(req_ud2(3, 1));
        EXPECT_TRUE(valid_rsp_ud(first)) << hex_text(first);
        EXPECT_TRUE(same_bytes(first, tool.ask(req_ud2(3, 1))));
        Bytes second = tool.ask(req_ud2(3, 0));
        EXPECT_TRUE(valid_rsp_ud(second));
        EXPECT_FALSE(same_bytes(first, second));
        // Selection by wildcard on the pty: only the lettered gas meter starts with 7.
        EXPECT_TRUE(same_bytes(kAck, tool.ask(selection("FF FF FF 7F FF FF FF FF"))));
        Bytes gas = tool.ask(req_ud2(253, 1));
        ASSERT_TRUE(valid_rsp_ud(gas));
        EXPECT_EQ(gas[10], 0x7B);

        tool.set_baud(9600);
        EXPECT_TRUE(tool.silent(snd_nke(254)).empty()) << "no device runs at 9600";
    }
    // The tool closed its end; the bus goes on serving the next open.
    sleep_ms(3 * kSimHangupPauseMs);
    ToolEnd again(link, 2400);
    EXPECT_TRUE(same_bytes(kAck, again.ask(snd_nke(254))));
    again.close_now();
    sim_pty_stop(pty);
    pty = nullptr;
    struct stat info {};
    EXPECT_NE(lstat(link.c_str(), &info), 0) << "the link is removed";
}

TEST_F(PtyBus, BaudSwitchIsAcknowledgedAtTheOldRateAndServedAtTheNew) {
    start();
    ToolEnd tool(link, 2400);
    EXPECT_TRUE(same_bytes(kAck, tool.ask(selection("17 01 04 21 8D 41 1E 00"))));
    EXPECT_TRUE(same_bytes(kAck, tool.ask(hex("68 03 03 68 73 FD BD 2D 16"))));
    EXPECT_TRUE(tool.silent(req_ud2(253, 1)).empty());
    tool.set_baud(9600);
    Bytes answer = tool.ask(req_ud2(253, 1));
    ASSERT_TRUE(valid_rsp_ud(answer)) << hex_text(answer);
    EXPECT_EQ(answer[5], 1);
}

TEST_F(PtyBus, FaultsAndCollisionsTravelOverThePty) {
    std::string error;
    ASSERT_TRUE(sim_add_fault(bus, "chunked:1:water-meter", error)) << error;
    ASSERT_TRUE(sim_add_fault(bus, "checksum:1:gas-meter", error)) << error;
    // At 9600 Bd the tool reads every 39 ms, so the chunks come at most that far apart.
    for (SimDevice& device : bus.devices) device.baud = 9600;
    start();
    ToolEnd tool(link, 9600);
    int reads = 0;
    Bytes water = tool.ask(req_ud2(4, 1), 60, &reads);
    EXPECT_TRUE(valid_rsp_ud(water)) << hex_text(water);
    EXPECT_GT(reads, 2) << "the answer came in pieces";
    Bytes gas = tool.ask(req_ud2(5, 1));
    ASSERT_GT(gas.size(), 21u);
    EXPECT_FALSE(valid_rsp_ud(gas));
    // Two converters share the first two digits; their RSP_UD meet on the line.
    EXPECT_TRUE(same_bytes(kAck, tool.ask(selection("FF FF FF 21 FF FF FF FF"))));
    EXPECT_FALSE(valid_rsp_ud(tool.ask(req_ud2(253, 1))));
}

TEST_F(PtyBus, WireTimeSendsAtLineSpeed) {
    bus.wire_time = true;
    for (SimDevice& device : bus.devices) device.baud = 19200;
    start();
    ToolEnd tool(link, 19200);
    int64_t start_ms = monotonic_ms();
    int reads = 0;
    Bytes answer = tool.ask(req_ud2(1, 1), 30, &reads);
    int64_t took = monotonic_ms() - start_ms - 30;
    ASSERT_TRUE(valid_rsp_ud(answer)) << hex_text(answer);
    // 5 + 64 bytes of 11 bits at 19200 Bd: 39 ms at least.
    EXPECT_GE(took, 11 * (5 + static_cast<int>(answer.size())) * 1000 / 19200);
    EXPECT_GT(reads, 1);
}

TEST_F(PtyBus, SleepsWhileNoToolIsConnected) {
    start();
    { ToolEnd tool(link, 2400); }  // the master now reports a hang-up until the next open
    timespec before{}, after{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &before);
    sleep_ms(200);
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &after);
    double cpu_ms = (after.tv_sec - before.tv_sec) * 1e3 + (after.tv_nsec - before.tv_nsec) / 1e6;
    EXPECT_LT(cpu_ms, 60.0) << "the server must wait between hang-up reports, not spin";
}

}  // namespace
