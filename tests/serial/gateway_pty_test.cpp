// Gateways over TCP: the Telnet COM-port stream on its own, then both kinds of line against
// the simulated bus's listeners in real time (each case is a few exchanges long).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "mbus/link/telegrams.h"
#include "mbus/link/transact.h"
#include "serial/net_line.h"
#include "serial/telnet_com_port.h"
#include "serial_fixtures.h"
#include "sim/sim.h"
#include "test_support.h"

namespace {

// --- The Telnet stream -------------------------------------------------------------------

struct StreamCase {
    const char* name;
    const char* from_gateway;  // hex
    const char* data;          // the data bytes it carries
    const char* reply;         // what the client answers
};
const StreamCase kStreamCases[] = {
    {"plain data passes", "68 03 03 68", "68 03 03 68", ""},
    {"a doubled FF is one data byte", "01 FF FF 02", "01 FF 02", ""},
    {"yes to what was asked needs no answer", "FF FD 2C FF FB 00 FF FD 00 FF FB 03", "", ""},
    {"an offered echo is declined", "FF FB 01 41", "41", "FF FE 01"},
    {"an asked terminal type is refused", "FF FD 18", "", "FF FC 18"},
    {"a no is never answered", "FF FC 01 FF FE 18", "", ""},
    {"a rate answer carries no data", "E5 FF FA 2C 65 00 00 09 60 FF F0 E5", "E5 E5", ""},
    {"other commands are skipped", "FF F1 FF F9 10", "10", ""},
};

TEST(TelnetComPort, SeparatesDataFromNegotiation) {
    for (const StreamCase& c : kStreamCases) {
        SCOPED_TRACE(c.name);
        Bytes in = hex(c.from_gateway);
        // Byte by byte as well as in one piece: a command may be split across reads.
        for (bool split : {false, true}) {
            TelnetClient client;
            Bytes data;
            Bytes reply;
            uint8_t out[64];
            size_t step = split ? 1 : in.size();
            for (size_t i = 0; i < in.size(); i += step) {
                int n = telnet_take(client, in.data() + i, static_cast<int>(std::min(step, in.size() - i)), out, reply);
                data.insert(data.end(), out, out + n);
            }
            EXPECT_TRUE(same_bytes(c.data, data));
            EXPECT_TRUE(same_bytes(c.reply, reply));
        }
    }
}

TEST(TelnetComPort, AsksForTheLineAndWaitsForEverySetting) {
    TelnetClient client;
    Bytes out;
    telnet_line_settings(client, 2400, out);
    EXPECT_TRUE(same_bytes("FF FA 2C 01 00 00 09 60 FF F0  FF FA 2C 02 08 FF F0  FF FA 2C 03 03 FF F0"
                           "  FF FA 2C 04 01 FF F0  FF FA 2C 05 01 FF F0  FF FA 2C 05 09 FF F0  FF FA 2C 05 0C FF F0",
                           out));
    Bytes answers = hex("FF FA 2C 65 00 00 09 60 FF F0 FF FA 2C 66 08 FF F0 FF FA 2C 67 03 FF F0");
    uint8_t data[64];
    Bytes reply;
    telnet_take(client, answers.data(), static_cast<int>(answers.size()), data, reply);
    EXPECT_FALSE(telnet_settings_confirmed(client)) << "the stop bits are not confirmed yet";
    Bytes stop = hex("FF FA 2C 68 01 FF F0");
    telnet_take(client, stop.data(), static_cast<int>(stop.size()), data, reply);
    EXPECT_TRUE(telnet_settings_confirmed(client));
    EXPECT_EQ(telnet_settings_difference(client), "");
}

// Every confirmation is held to what was asked: another rate, data size, parity or stop
// bits, or a confirmation without its value, makes the line unusable.
TEST(TelnetComPort, AConfirmationOtherThanAskedIsNamed) {
    const char* const kAsExpected[] = {"65 00 00 09 60", "66 08", "67 03", "68 01"};
    struct Case {
        const char* what;
        int setting;         // 0..3: which confirmation differs
        const char* answer;  // its body after 2C
        const char* difference;
    };
    const Case cases[] = {
        {"another rate", 0, "65 00 00 25 80", "the gateway confirmed 9600 bit/s for the 2400 bit/s asked"},
        {"five data bits", 1, "66 05", "the gateway confirmed 5 data bits for the 8 data bits asked"},
        {"no parity", 2, "67 01", "the gateway confirmed no parity for the even parity asked"},
        {"an unknown parity", 2, "67 09", "the gateway confirmed parity 9 for the even parity asked"},
        {"two stop bits", 3, "68 02", "the gateway confirmed 2 stop bits for the 1 stop bit asked"},
        {"a rate without a value", 0, "65", "the gateway confirmed the rate without a value"},
        {"a rate cut short", 0, "65 00 09 60", "the gateway confirmed the rate without a value"},
        {"parity without a value", 2, "67", "the gateway confirmed the parity without a value"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TelnetClient client;
        Bytes request;
        telnet_line_settings(client, 2400, request);
        std::string stream;
        for (int i = 0; i < 4; ++i)
            stream += std::string("FF FA 2C ") + (i == c.setting ? c.answer : kAsExpected[i]) + " FF F0 ";
        Bytes answers = hex(stream);
        uint8_t data[64];
        Bytes reply;
        telnet_take(client, answers.data(), static_cast<int>(answers.size()), data, reply);
        EXPECT_TRUE(telnet_settings_confirmed(client));
        EXPECT_EQ(telnet_settings_difference(client), c.difference);
    }
}

TEST(TelnetComPort, DoublesFfInData) {
    Bytes out;
    const uint8_t bytes[] = {0x68, 0xFF, 0xFF, 0x16};
    telnet_escape(bytes, 4, out);
    EXPECT_TRUE(same_bytes("68 FF FF FF FF 16", out));
}

TEST(NetLineAddress, TakesHostAndPortOfBothKinds) {
    struct Case {
        const char* device;
        bool ok;
        const char* host;
        const char* port;
    };
    const Case cases[] = {
        {"tcp:gateway.example:10001", true, "gateway.example", "10001"},
        {"rfc2217:10.0.0.7:4001", true, "10.0.0.7", "4001"},
        {"tcp:[::1]:10001", true, "::1", "10001"},
        {"tcp:gateway.example", false, "", ""},
        {"tcp::10001", false, "", ""},
        {"tcp:host:0", false, "", ""},
        {"tcp:host:65536", false, "", ""},
        {"tcp:host:10x", false, "", ""},
        {"/dev/ttyUSB0", false, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.device);
        std::string host;
        std::string port;
        ASSERT_EQ(net_line_address(c.device, host, port), c.ok);
        if (!c.ok) continue;
        EXPECT_EQ(host, c.host);
        EXPECT_EQ(port, c.port);
    }
    EXPECT_EQ(net_line_kind("tcp:h:1"), NetLineKind::raw_tcp);
    EXPECT_EQ(net_line_kind("rfc2217:h:1"), NetLineKind::com_port);
    EXPECT_EQ(net_line_kind("/dev/ttyS0"), NetLineKind::none);
}

// --- Against the simulated bus -----------------------------------------------------------

// Device 1 runs at 2400 Bd, device 2 at 9600 Bd; the gateways start at 2400 Bd.
constexpr const char* kTwoRates = R"({"devices": [
  {"name": "slow", "id": "11111111", "manufacturer": "QQX", "primary": 1, "baud": 2400,
   "records": [{"dif": "04", "vif": "13", "value": 255}]},
  {"name": "fast", "id": "22222222", "manufacturer": "QQX", "primary": 2, "baud": 9600,
   "records": [{"dif": "04", "vif": "13", "value": 1}]}]})";

Bytes short_frame(uint8_t c, uint8_t a) { return {0x10, c, a, static_cast<uint8_t>(c + a), 0x16}; }

struct GatewayBus : ::testing::Test {
    SimBus bus;
    SimPty* sim = nullptr;
    std::vector<std::string> log;
    std::string tcp;
    std::string rfc2217;

    void SetUp() override {
        std::string error;
        ASSERT_TRUE(sim_load_devices(bus, kTwoRates, 2400, error)) << error;
        sim_set_log(bus, [](void* c, const char* line) { static_cast<GatewayBus*>(c)->log.emplace_back(line); }, this);
        sim = sim_pty_start(bus, "", error, {{SimGatewayKind::raw_tcp, 0}, {SimGatewayKind::com_port, 0}});
        ASSERT_NE(sim, nullptr) << error;
        tcp = "tcp:127.0.0.1:" + std::to_string(sim->gateways[0].port);
        rfc2217 = "rfc2217:127.0.0.1:" + std::to_string(sim->gateways[1].port);
    }
    void TearDown() override { sim_pty_stop(sim); }

    // SND_NKE to the address; true if E5 came back.
    static bool answers(SerialHandle port, uint8_t address) {
        Bytes request = short_frame(0x40, address);
        if (!serial_write(port, request.data(), static_cast<int>(request.size()))) return false;
        std::vector<unsigned char> got = read_port(port, 1);
        return got == std::vector<unsigned char>{0xE5};
    }
};

TEST_F(GatewayBus, BothKindsOpenAndCarryTheBusIncludingFfBytes) {
    for (const std::string& device : {tcp, rfc2217}) {
        SCOPED_TRACE(device);
        BoxRecorder boxes;
        SerialHandle port = serial_open_device(device.c_str(), 2400).port;
        ASSERT_NE(port, nullptr);
        EXPECT_TRUE(answers(port, 1));
        // A selection with every byte a wildcard carries FF eight times; the RSP_UD has FF too.
        Bytes select = long_frame_around(hex("53 FD 52 FF FF FF FF FF FF FF FF"));
        ASSERT_TRUE(serial_write(port, select.data(), static_cast<int>(select.size())));
        std::vector<unsigned char> ack = read_port(port, 1);
        EXPECT_EQ(ack, (std::vector<unsigned char>{0xE5}));
        Bytes request = short_frame(0x7B, 253);
        ASSERT_TRUE(serial_write(port, request.data(), static_cast<int>(request.size())));
        std::vector<unsigned char> answer = read_port(port, 25);
        ASSERT_GE(answer.size(), 25u);
        EXPECT_EQ(answer[19], 0x04);
        EXPECT_EQ(answer[21], 0xFF) << "the value 255 of the slow device";
        serial_close(port);
        EXPECT_TRUE(boxes.boxes.empty());
    }
}

TEST_F(GatewayBus, ComPortGatewayFollowsTheRateOfEveryOpenRawOneKeepsItsOwn) {
    SerialHandle port = serial_open_device(rfc2217.c_str(), 9600).port;
    ASSERT_NE(port, nullptr);
    EXPECT_TRUE(answers(port, 2));
    EXPECT_FALSE(answers(port, 1));
    serial_close(port);
    port = serial_open_device(rfc2217.c_str(), 2400).port;
    ASSERT_NE(port, nullptr);
    EXPECT_TRUE(answers(port, 1));
    serial_close(port);
    EXPECT_NE(std::find_if(log.begin(), log.end(),
                           [](const std::string& l) { return l.find("rate 9600 Bd set by the tool") != std::string::npos; }),
              log.end());

    // The raw gateway runs at its own 2400 Bd whatever the tool's rate.
    port = serial_open_device(tcp.c_str(), 9600).port;
    ASSERT_NE(port, nullptr);
    EXPECT_TRUE(answers(port, 1));
    EXPECT_FALSE(answers(port, 2));
    serial_close(port);
}

TEST_F(GatewayBus, AnswerLeftUnreadIsDiscardedBeforeTheNextRequest) {
    DebugCapture debug;
    SerialHandle port = serial_open_device(tcp.c_str(), 2400).port;
    ASSERT_NE(port, nullptr);
    Bytes reset = short_frame(0x40, 1);
    ASSERT_TRUE(serial_write(port, reset.data(), static_cast<int>(reset.size())));
    ::usleep(100000);  // the E5 arrives and nobody reads it
    Bytes request = short_frame(0x7B, 1);
    ASSERT_TRUE(serial_write(port, request.data(), static_cast<int>(request.size())));
    std::vector<unsigned char> answer = read_port(port, 25);
    ASSERT_FALSE(answer.empty());
    EXPECT_EQ(answer[0], 0x68) << "the stale E5 came first";
    EXPECT_TRUE(debug.contains("serial: " + tcp + ": 1 bytes discarded before the request\n"));
    serial_close(port);
}

// Fast timing over gateways that forward an answer byte by byte at the wire's pace, or in
// chunks after pauses longer than the bus's gap: every answer is read whole, and nothing is
// left over to be taken for a late one.
TEST(GatewayFastTiming, AnswersThatComeInPiecesAreReadWhole) {
    // At 9600 Bd, where the bus's gap (24 ms) is shorter than a chunk's pause.
    constexpr const char* kMeter = R"({"devices": [
      {"name": "meter", "id": "33333333", "manufacturer": "QQX", "primary": 3, "baud": 9600,
       "records": [{"dif": "04", "vif": "13", "value": 255}, {"dif": "04", "vif": "13", "value": 2},
                   {"dif": "04", "vif": "13", "value": 3}, {"dif": "04", "vif": "13", "value": 4},
                   {"dif": "04", "vif": "13", "value": 5}, {"dif": "04", "vif": "13", "value": 6}]}]})";
    for (SimGatewayPacing pacing : {SimGatewayPacing::bytes, SimGatewayPacing::chunks}) {
        SCOPED_TRACE(static_cast<int>(pacing));
        SimBus bus;
        std::string error;
        ASSERT_TRUE(sim_load_devices(bus, kMeter, 9600, error)) << error;
        SimPty* sim = sim_pty_start(bus, "", error, {{SimGatewayKind::raw_tcp, 0, pacing}});
        ASSERT_NE(sim, nullptr) << error;
        const std::string device = "tcp:127.0.0.1:" + std::to_string(sim->gateways[0].port);
        SerialHandle port = serial_open_device(device.c_str(), 9600).port;
        ASSERT_NE(port, nullptr);
        EXPECT_GE(serial_network_round_trip_ms(port), 0) << "measured at the open";
        LinkContext link{};
        link.port = port;
        link.baud_rate = 9600;
        link.timing = TimingMode::fast;
        build_snd_nke(link, 3);
        transact(link);
        EXPECT_EQ(classify_answer(link), acknowledged);
        for (int read = 0; read < 6; ++read) {
            build_req_ud2(link, 3, read % 2);
            transact(link);
            EXPECT_TRUE(check_ud2(link).ok());
            EXPECT_EQ(link.rx[21], 0xFF) << "the value 255 of the first record";
        }
        EXPECT_EQ(link.late_arrivals, 0);
        EXPECT_EQ(link.garbled_in_row, 0);
        serial_close(port);
        sim_pty_stop(sim);
    }
}

TEST_F(GatewayBus, DroppedConnectionFailsEveryLaterReadAndWriteAtOnce) {
    DebugCapture debug;
    SerialHandle port = serial_open_device(rfc2217.c_str(), 2400).port;
    ASSERT_NE(port, nullptr);
    sim_pty_stop(sim);
    sim = nullptr;
    uint8_t buffer[kSerialReadSize];
    int count = -1;
    bool read_ok = true;
    for (int i = 0; i < 50 && read_ok; ++i) {
        read_ok = serial_read(port, buffer, &count);
        if (read_ok) ::usleep(10000);
    }
    EXPECT_FALSE(read_ok);
    EXPECT_EQ(count, 0);
    EXPECT_TRUE(debug.contains("serial: " + rfc2217 + ": connection closed by the gateway\n"));
    Bytes reset = short_frame(0x40, 1);
    EXPECT_FALSE(serial_write(port, reset.data(), static_cast<int>(reset.size())));
    EXPECT_FALSE(serial_read(port, buffer, &count));
    EXPECT_TRUE(serial_line_lost(port));
    serial_close(port);
}

// A subnegotiation without end is held to what a COM-port command needs: the gateway's answer
// carries no more of it, and the stream goes on as data after it.
TEST_F(GatewayBus, TheSimulatorBoundsAnEndlessSubnegotiation) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(sim->gateways[1].port));
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    Bytes stream = hex("FF FA 2C 05");
    stream.resize(stream.size() + 100000, 0x41);
    const Bytes tail = hex("FF F0 10 40 01 41 16");
    stream.insert(stream.end(), tail.begin(), tail.end());
    ASSERT_EQ(::send(fd, stream.data(), stream.size(), 0), static_cast<ssize_t>(stream.size()));
    Bytes expected = hex("FF FA 2C 69");
    expected.resize(expected.size() + 14, 0x41);  // 16 bytes kept: option, command, 14 of value
    const Bytes end = hex("FF F0 E5");
    expected.insert(expected.end(), end.begin(), end.end());
    Bytes got;
    uint8_t buffer[256];
    for (int i = 0; i < 100 && got.size() < expected.size(); ++i) {
        ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0) got.insert(got.end(), buffer, buffer + n);
        else ::usleep(20000);
    }
    EXPECT_EQ(to_hex(got.data(), static_cast<int>(got.size())), to_hex(expected.data(), static_cast<int>(expected.size())));
    ::close(fd);
}

// A socket bound to a free port of 127.0.0.1, its port in port; -1 when none could be had.
int bound_loopback(int& port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0) {
        if (fd >= 0) ::close(fd);
        return -1;
    }
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
    return fd;
}

// A port on which nobody listens: bound and closed again.
int free_port() {
    int port = 0;
    ::close(bound_loopback(port));
    return port;
}

TEST(GatewayRefusal, NamesTheCauseAndShowsTheOpenBox) {
    std::string closed = std::to_string(free_port());
    struct Case {
        std::string device;
        std::string line;
    };
    const Case cases[] = {
        {"tcp:127.0.0.1:" + closed, "connect: connection refused"},
        {"rfc2217:127.0.0.1:" + closed, "connect: connection refused"},
        {"tcp:127.0.0.1", "address: give HOST:PORT with a port 1..65535"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.device);
        DebugCapture debug;
        BoxRecorder boxes;
        SerialOpenResult opened = serial_open_device(c.device.c_str(), 2400);
        EXPECT_EQ(opened.port, nullptr);
        EXPECT_TRUE(debug.contains("serial: " + c.device + ": " + c.line + "\n"));
        EXPECT_EQ(serial_open_failure_text(c.device.c_str(), opened), "serial: " + c.device + ": " + c.line);
        ASSERT_EQ(boxes.boxes.size(), 1u);
        EXPECT_EQ(boxes.boxes[0].second, "Can't open COM- PORT!\nCOM is in use or not availabel.");
    }
}

// A gateway that takes the COM-port option and confirms another rate than the one asked: the
// open is refused with what differs, the box of the open is shown, and nothing is used.
TEST(GatewayRefusal, AComPortGatewayAtAnotherRateIsRefused) {
    int port = 0;
    int fd = bound_loopback(port);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::listen(fd, 1), 0);
    std::thread gateway([fd] {
        int client = ::accept(fd, nullptr, nullptr);
        if (client < 0) return;
        const Bytes will = hex("FF FD 2C");
        ::send(client, will.data(), will.size(), 0);
        // The confirmations go out once the settings have come (SET-BAUDRATE first).
        const Bytes asked = hex("FF FA 2C 01");
        Bytes seen;
        uint8_t buffer[256];
        while (std::search(seen.begin(), seen.end(), asked.begin(), asked.end()) == seen.end()) {
            ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            seen.insert(seen.end(), buffer, buffer + n);
        }
        const Bytes confirmed =
            hex("FF FA 2C 65 00 00 25 80 FF F0 FF FA 2C 66 08 FF F0 FF FA 2C 67 03 FF F0 FF FA 2C 68 01 FF F0");
        ::send(client, confirmed.data(), confirmed.size(), 0);
        while (::recv(client, buffer, sizeof buffer, 0) > 0) {
        }
        ::close(client);
    });
    std::string device = "rfc2217:127.0.0.1:" + std::to_string(port);
    DebugCapture debug;
    BoxRecorder boxes;
    SerialOpenResult opened = serial_open_device(device.c_str(), 2400);
    EXPECT_EQ(opened.port, nullptr);
    EXPECT_EQ(serial_open_failure_text(device.c_str(), opened),
              "serial: " + device +
                  ": COM-port settings: the gateway confirmed 9600 bit/s for the 2400 bit/s asked: the line cannot be "
                  "used");
    EXPECT_EQ(boxes.boxes.size(), 1u);
    gateway.join();
    ::close(fd);
}

TEST(GatewayRefusal, ComPortRefusedByARawServerTimesOut) {
    // A listener that accepts and never negotiates: the open gives up at the connect limit.
    int port = 0;
    int fd = bound_loopback(port);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::listen(fd, 1), 0);
    std::string device = "rfc2217:127.0.0.1:" + std::to_string(port);
    DebugCapture debug;
    BoxRecorder boxes;
    EXPECT_EQ(serial_open_device(device.c_str(), 2400).port, nullptr);
    EXPECT_TRUE(debug.contains("serial: " + device + ": COM-port settings: timed out\n"));
    ::close(fd);
}

}  // namespace
