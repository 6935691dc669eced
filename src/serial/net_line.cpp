// TCP gateways over the sockets of net_socket.h. A dropped connection makes every later read
// and write fail at once, so that a command ends as on a silent line instead of waiting on a
// dead socket.
#include "serial/net_line.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/clock.h"
#include "platform/debug.h"
#include "serial/net_socket.h"
#include "serial/serial_line.h"
#include "serial/telnet_com_port.h"
#include "serial/write_all.h"

namespace {

struct KindPrefix {
    const char* prefix;
    NetLineKind kind;
};
constexpr KindPrefix kKindPrefixes[] = {
    {"tcp:", NetLineKind::raw_tcp},
    {"rfc2217:", NetLineKind::com_port},
};

const KindPrefix* kind_row(const char* device) {
    if (!device) return nullptr;
    for (const KindPrefix& row : kKindPrefixes) {
        if (std::strncmp(device, row.prefix, std::strlen(row.prefix)) == 0) return &row;
    }
    return nullptr;
}

}  // namespace

NetLineKind net_line_kind(const char* device) {
    const KindPrefix* row = kind_row(device);
    return row ? row->kind : NetLineKind::none;
}

// HOST:PORT, with an IPv6 host in brackets ([::1]:10001); the port 1..65535 in decimal.
bool net_line_address(const char* device, std::string& host, std::string& port) {
    const KindPrefix* row = kind_row(device);
    if (!row) return false;
    std::string text(device + std::strlen(row->prefix));
    size_t colon = text.rfind(':');
    if (colon == std::string::npos) return false;
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    if (host.empty() || host.find_first_of("[]") != std::string::npos) return false;
    if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos) return false;
    long number = std::strtol(port.c_str(), nullptr, 10);
    return number >= 1 && number <= 65535;
}

namespace {

// The connect and the negotiation run against a deadline on the injected clock; they look
// at the socket every few milliseconds. A wait for room to send is the system's own.
constexpr int kPollSliceMs = 5;
constexpr int kWriteRoomMs = 2000;

struct NetLine {
    NetSocket socket = kNoSocket;
    bool com_port = false;
    bool dropped = false;
    std::string device;
    TelnetClient telnet;
};

// ready once the socket is, not_yet once the deadline has passed.
NetStatus wait_until(NetSocket socket, bool for_write, int64_t deadline) {
    for (;;) {
        int error = 0;
        NetStatus status = net_poll(socket, for_write, 0, error);
        if (status != NetStatus::not_yet) return status;
        if (monotonic_ms() >= deadline) return NetStatus::not_yet;
        sleep_ms(kPollSliceMs);
    }
}

// The connect's own wait is the network's round trip: SYN out, SYN-ACK back.
struct ConnectWait {
    int64_t deadline = 0;
    int round_trip_ms = 0;  // of the connect that succeeded; 0 when it needed no wait
};

NetStatus wait_connected(NetSocket socket, void* context) {
    auto& wait = *static_cast<ConnectWait*>(context);
    const int64_t start = monotonic_ms();
    NetStatus status = wait_until(socket, true, wait.deadline);
    wait.round_trip_ms = static_cast<int>(monotonic_ms() - start);
    return status;
}

SerialOpenResult refuse(NetSocket socket, SerialOpenStep step, const char* cause) {
    net_close(socket);
    return {nullptr, step, {}, cause};
}

// Once dropped, the line reports a reset connection to the serial layer, which takes it as
// lost; the debug line names the cause in words.
void mark_dropped(NetLine& line, int error) {
    if (!line.dropped)
        debug_format("serial: %s: %s\n", line.device.c_str(),
                     error ? net_cause_text(error) : "connection closed by the gateway");
    line.dropped = true;
    errno = ECONNRESET;
}

int send_some(void* target, const uint8_t* bytes, int count, int& error) {
    return net_send_some(*static_cast<NetSocket*>(target), bytes, count, error);
}

bool wait_send_room(void* target, int ms, int& error) {
    NetStatus status = net_poll(*static_cast<NetSocket*>(target), true, ms, error);
    if (status == NetStatus::not_yet) error = kNetTimedOut;
    return status == NetStatus::ready;
}

constexpr WriteChannel kSocketChannel = {send_some, wait_send_room};

bool send_all(NetLine& line, const uint8_t* bytes, size_t count) {
    if (line.dropped) {
        errno = ENOTCONN;
        return false;
    }
    int error = 0;
    if (write_all(kSocketChannel, &line.socket, bytes, static_cast<int>(count), kWriteRoomMs, error)) return true;
    // A full buffer that never drains is a slow gateway, not yet a dropped one.
    if (error == kNetTimedOut) {
        errno = ETIMEDOUT;
    } else {
        mark_dropped(line, error);
    }
    return false;
}

// What the socket holds now, as data bytes (at most capacity); -1 with errno once the
// connection is gone.
int receive(NetLine& line, uint8_t* data, int capacity) {
    if (line.dropped) {
        errno = ENOTCONN;
        return -1;
    }
    uint8_t raw[kSerialReadSize];
    int error = 0;
    int n = net_receive(line.socket, raw, capacity < kSerialReadSize ? capacity : kSerialReadSize, error);
    if (n == 0) return 0;
    if (n < 0) {
        mark_dropped(line, error);
        return -1;
    }
    if (!line.com_port) {
        std::memcpy(data, raw, static_cast<size_t>(n));
        return n;
    }
    std::vector<uint8_t> reply;
    int got = telnet_take(line.telnet, raw, n, data, reply);
    if (!reply.empty()) send_all(line, reply.data(), reply.size());
    return got;
}

int line_read(void* context, uint8_t* buffer, int capacity) {
    return receive(*static_cast<NetLine*>(context), buffer, capacity);
}

// Bytes that came while no request was out belong to no answer: they go before each request.
bool discard_stale_input(NetLine& line) {
    uint8_t stale[kSerialReadSize];
    int total = 0;
    for (int got; (got = receive(line, stale, kSerialReadSize)) != 0;) {
        if (got < 0) return false;
        total += got;
    }
    if (total > 0) debug_format("serial: %s: %d bytes discarded before the request\n", line.device.c_str(), total);
    return true;
}

int line_write(void* context, const uint8_t* bytes, int count) {
    NetLine& line = *static_cast<NetLine*>(context);
    if (!discard_stale_input(line)) return -1;
    bool sent;
    if (line.com_port) {
        std::vector<uint8_t> escaped;
        telnet_escape(bytes, count, escaped);
        sent = send_all(line, escaped.data(), escaped.size());
    } else {
        sent = send_all(line, bytes, static_cast<size_t>(count));
    }
    return sent ? count : -1;
}

void line_close(void* context) {
    auto* line = static_cast<NetLine*>(context);
    net_close(line->socket);
    delete line;
}

constexpr SerialLineOps kNetLineOps = {line_write, line_read, line_close};

// Reads the gateway's answers to the negotiation until done() or the deadline; the cause of
// a failure, or nullptr.
const char* wait_for(NetLine& line, int64_t deadline, bool (*done)(const TelnetClient&)) {
    while (!done(line.telnet)) {
        NetStatus status = wait_until(line.socket, false, deadline);
        if (status == NetStatus::not_yet) return net_cause_text(kNetTimedOut);
        uint8_t data[kSerialReadSize];
        // Data before the settings is stale.
        if (status == NetStatus::failed || receive(line, data, kSerialReadSize) < 0)
            return "connection closed by the gateway";
    }
    return nullptr;
}

bool com_port_answered(const TelnetClient& t) { return t.com_port || t.refused; }

// The COM-port option: the gateway must take it and confirm the line settings as asked. Its
// first answer is a round trip through the gateway's own program, kept in round_trip_ms.
const char* negotiate_com_port(NetLine& line, int baud_rate, int64_t deadline, int& round_trip_ms) {
    std::vector<uint8_t> out;
    telnet_start(out);
    if (!send_all(line, out.data(), out.size())) return "connection closed by the gateway";
    const int64_t asked_at = monotonic_ms();
    if (const char* cause = wait_for(line, deadline, com_port_answered)) return cause;
    round_trip_ms = static_cast<int>(monotonic_ms() - asked_at);
    if (!line.telnet.com_port) return "the gateway does not take the COM-port option (RFC 2217)";
    out.clear();
    telnet_line_settings(line.telnet, baud_rate, out);
    if (!send_all(line, out.data(), out.size())) return "connection closed by the gateway";
    if (const char* cause = wait_for(line, deadline, telnet_settings_confirmed)) return cause;
    // A line other than the one asked for garbles every telegram: it is refused, not used.
    std::string difference = telnet_settings_difference(line.telnet);
    if (difference.empty()) return nullptr;
    thread_local std::string kept;
    kept = difference + ": the line cannot be used";
    return kept.c_str();
}

}  // namespace

SerialOpenResult net_line_open(const char* device, int baud_rate) {
    std::string host;
    std::string port;
    if (!net_line_address(device, host, port))
        return refuse(kNoSocket, SerialOpenStep::address, "give HOST:PORT with a port 1..65535");
    ConnectWait wait;
    wait.deadline = monotonic_ms() + kNetConnectTimeoutMs;
    const int64_t& deadline = wait.deadline;
    const char* cause = nullptr;
    bool resolved = false;
    NetSocket socket = net_connect(host.c_str(), port.c_str(), wait_connected, &wait, resolved, cause);
    if (socket == kNoSocket)
        return refuse(kNoSocket, resolved ? SerialOpenStep::connect : SerialOpenStep::resolving, cause);

    auto* line = new NetLine;
    line->socket = socket;
    line->device = device;
    line->com_port = net_line_kind(device) == NetLineKind::com_port;
    int round_trip_ms = wait.round_trip_ms;
    if (line->com_port) {
        int negotiated_ms = 0;
        if (const char* refusal = negotiate_com_port(*line, baud_rate, deadline, negotiated_ms)) {
            delete line;
            return refuse(socket, SerialOpenStep::com_port_settings, refusal);
        }
        if (negotiated_ms > round_trip_ms) round_trip_ms = negotiated_ms;
    }
    SerialHandle handle = serial_attach(&kNetLineOps, line);
    serial_set_network_round_trip(handle, round_trip_ms);
    debug_format("serial: %s: round trip %d ms\n", device, round_trip_ms);
    return {handle, SerialOpenStep::none, {}, nullptr};
}

bool net_line_probe(const char* device) {
    std::string host;
    std::string port;
    return net_line_address(device, host, port) && net_resolves(host.c_str(), port.c_str());
}
