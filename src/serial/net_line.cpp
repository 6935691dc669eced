// TCP gateways on sockets. A dropped connection makes every later read and write fail at
// once, so that a command ends as on a silent line instead of waiting on a dead socket.
#include "serial/net_line.h"

#include <cstdlib>
#include <cstring>

#include "platform/debug.h"
#include "serial/serial_line.h"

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

#ifdef _WIN32

// Gateways are not reached from the Windows build yet: a plain refusal, not a failed device.
SerialOpenResult net_line_open(const char*, int) {
    return {nullptr, SerialOpenStep::open, {}, "gateways are not supported on Windows"};
}

bool net_line_probe(const char*) { return false; }

#else

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <vector>

#include "serial/telnet_com_port.h"
#include "serial/write_all.h"

namespace {

// Socket waits are the operating system's own: they run on the real clock even when a test
// has installed a virtual one for the bus timing.
using SteadyClock = std::chrono::steady_clock;
constexpr int kWriteRoomMs = 2000;

struct NetLine {
    int fd = -1;
    bool com_port = false;
    bool dropped = false;
    std::string device;
    TelnetClient telnet;
};

struct Cause {
    int error;
    const char* text;
};
// Causes an installer acts on, in words; anything else goes by the system's text.
constexpr Cause kCauses[] = {
    {ECONNREFUSED, "connection refused"}, {EHOSTUNREACH, "no route"},   {ENETUNREACH, "no route"},
    {ETIMEDOUT, "timed out"},             {ECONNRESET, "connection reset"}, {EPIPE, "connection closed"},
};

const char* cause_text(int error) {
    for (const Cause& cause : kCauses) {
        if (cause.error == error) return cause.text;
    }
    return std::strerror(error);
}

int remaining_ms(SteadyClock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

SerialOpenResult refuse(int fd, SerialOpenStep step, const char* cause) {
    if (fd >= 0) ::close(fd);
    return {nullptr, step, {}, cause};
}

// One address within the deadline; the socket, or -1 with error set.
int connect_one(const addrinfo& address, SteadyClock::time_point deadline, int& error) {
    int fd = ::socket(address.ai_family, address.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, address.ai_protocol);
    if (fd < 0) {
        error = errno;
        return -1;
    }
    if (::connect(fd, address.ai_addr, address.ai_addrlen) != 0) {
        if (errno != EINPROGRESS) {
            error = errno;
            ::close(fd);
            return -1;
        }
        pollfd p{fd, POLLOUT, 0};
        int ready = ::poll(&p, 1, remaining_ms(deadline));
        socklen_t length = sizeof error;
        if (ready == 0) {
            error = ETIMEDOUT;
        } else if (ready < 0) {
            error = errno;
        } else if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) {
            error = errno;
        }
        if (error != 0) {
            ::close(fd);
            return -1;
        }
    }
    return fd;
}

void mark_dropped(NetLine& line, int error) {
    if (!line.dropped) debug_format("serial: %s: %s\n", line.device.c_str(), error ? cause_text(error) : "connection closed by the gateway");
    line.dropped = true;
}

int send_some(void* target, const uint8_t* bytes, int count, int& error) {
    for (;;) {
        ssize_t n = ::send(*static_cast<int*>(target), bytes, static_cast<size_t>(count), MSG_NOSIGNAL);
        if (n >= 0) return static_cast<int>(n);
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
        error = errno;
        return -1;
    }
}

bool wait_send_room(void* target, int ms, int& error) {
    pollfd p{*static_cast<int*>(target), POLLOUT, 0};
    int ready = ::poll(&p, 1, ms);
    if (ready > 0) return true;
    error = ready == 0 ? ETIMEDOUT : errno;
    return false;
}

constexpr WriteChannel kSocketChannel = {send_some, wait_send_room};

bool send_all(NetLine& line, const uint8_t* bytes, size_t count) {
    int error = 0;
    if (write_all(kSocketChannel, &line.fd, bytes, static_cast<int>(count), kWriteRoomMs, error)) return true;
    // A full buffer that never drains is a slow gateway, not yet a dropped one.
    if (error != ETIMEDOUT) mark_dropped(line, error);
    errno = error;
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
    ssize_t n;
    do {
        n = ::recv(line.fd, raw, static_cast<size_t>(capacity), MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
    if (n <= 0) {
        int error = n == 0 ? 0 : errno;
        mark_dropped(line, error);
        errno = n == 0 ? ECONNRESET : error;
        return -1;
    }
    if (!line.com_port) {
        std::memcpy(data, raw, static_cast<size_t>(n));
        return static_cast<int>(n);
    }
    std::vector<uint8_t> reply;
    int got = telnet_take(line.telnet, raw, static_cast<int>(n), data, reply);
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
    ::close(line->fd);
    delete line;
}

constexpr SerialLineOps kNetLineOps = {line_write, line_read, line_close};

// Reads the gateway's answers to the negotiation until done() or the deadline.
bool wait_for(NetLine& line, SteadyClock::time_point deadline, bool (*done)(const TelnetClient&)) {
    while (!done(line.telnet)) {
        int left = remaining_ms(deadline);
        if (left == 0) {
            errno = ETIMEDOUT;
            return false;
        }
        pollfd p{line.fd, POLLIN, 0};
        if (::poll(&p, 1, left) < 0 && errno != EINTR) return false;
        uint8_t data[kSerialReadSize];
        if (receive(line, data, kSerialReadSize) < 0) return false;  // data before the settings is stale
    }
    return true;
}

// The COM-port option: the gateway must take it and confirm the line settings.
const char* negotiate_com_port(NetLine& line, int baud_rate, SteadyClock::time_point deadline) {
    std::vector<uint8_t> out;
    telnet_start(out);
    if (!send_all(line, out.data(), out.size())) return cause_text(errno);
    if (!wait_for(line, deadline, [](const TelnetClient& t) { return t.com_port || t.refused; }))
        return cause_text(errno);
    if (!line.telnet.com_port) return "the gateway does not take the COM-port option (RFC 2217)";
    out.clear();
    telnet_line_settings(line.telnet, baud_rate, out);
    if (!send_all(line, out.data(), out.size())) return cause_text(errno);
    if (!wait_for(line, deadline, telnet_settings_confirmed)) return cause_text(errno);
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
        return refuse(-1, SerialOpenStep::address, "give HOST:PORT with a port 1..65535");
    SteadyClock::time_point deadline = SteadyClock::now() + std::chrono::milliseconds(kNetConnectTimeoutMs);

    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    int resolved = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
    if (resolved != 0) return refuse(-1, SerialOpenStep::resolving, ::gai_strerror(resolved));
    int fd = -1;
    int error = EHOSTUNREACH;
    for (addrinfo* a = found; a && fd < 0 && remaining_ms(deadline) > 0; a = a->ai_next) fd = connect_one(*a, deadline, error);
    ::freeaddrinfo(found);
    if (fd < 0) return refuse(-1, SerialOpenStep::connect, cause_text(error));
    // Requests are short and each one waits for its answer: no coalescing delay.
    int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);

    auto* line = new NetLine;
    line->fd = fd;
    line->device = device;
    line->com_port = net_line_kind(device) == NetLineKind::com_port;
    if (line->com_port) {
        if (const char* cause = negotiate_com_port(*line, baud_rate, deadline)) {
            delete line;
            return refuse(fd, SerialOpenStep::com_port_settings, cause);
        }
    }
    return {serial_attach(&kNetLineOps, line), SerialOpenStep::none, {}, nullptr};
}

bool net_line_probe(const char* device) {
    std::string host;
    std::string port;
    if (!net_line_address(device, host, port)) return false;
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0) return false;
    ::freeaddrinfo(found);
    return true;
}

#endif
