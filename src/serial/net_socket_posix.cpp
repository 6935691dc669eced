// Gateway sockets on POSIX: non-blocking, close-on-exec, no SIGPIPE on a closed connection.
#include "serial/net_socket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

namespace {

struct Cause {
    int error;
    const char* text;
};
// Causes an installer acts on, in words; anything else goes by the system's text.
constexpr Cause kCauses[] = {
    {ECONNREFUSED, "connection refused"}, {EHOSTUNREACH, "no route"},       {ENETUNREACH, "no route"},
    {ETIMEDOUT, "timed out"},             {ECONNRESET, "connection reset"}, {EPIPE, "connection closed"},
};

int connect_one(const addrinfo& address, NetConnectWait wait, void* context, int& error) {
    int fd = ::socket(address.ai_family, address.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, address.ai_protocol);
    if (fd < 0) {
        error = errno;
        return -1;
    }
    if (::connect(fd, address.ai_addr, address.ai_addrlen) != 0) {
        error = errno;
        if (error == EINPROGRESS) {
            NetStatus status = wait(fd, context);
            error = status == NetStatus::ready ? net_connect_error(fd) : status == NetStatus::not_yet ? ETIMEDOUT : errno;
        }
        if (error != 0) {
            ::close(fd);
            return -1;
        }
    }
    // Requests are short and each one waits for its answer: no coalescing delay.
    int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return fd;
}

}  // namespace

const int kNetTimedOut = ETIMEDOUT;

NetSocket net_connect(const char* host, const char* port, NetConnectWait wait, void* context, bool& resolved,
                      const char*& cause) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    int resolved_code = ::getaddrinfo(host, port, &hints, &found);
    if (resolved_code != 0) {
        resolved = false;
        cause = ::gai_strerror(resolved_code);
        return kNoSocket;
    }
    int fd = -1;
    int error = EHOSTUNREACH;
    for (addrinfo* a = found; a && fd < 0 && error != ETIMEDOUT; a = a->ai_next) fd = connect_one(*a, wait, context, error);
    ::freeaddrinfo(found);
    resolved = true;
    if (fd < 0) cause = net_cause_text(error);
    return fd < 0 ? kNoSocket : fd;
}

bool net_resolves(const char* host, const char* port) {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host, port, &hints, &found) != 0) return false;
    ::freeaddrinfo(found);
    return true;
}

NetStatus net_poll(NetSocket socket, bool for_write, int ms, int& error) {
    pollfd p{static_cast<int>(socket), static_cast<short>(for_write ? POLLOUT : POLLIN), 0};
    int ready = ::poll(&p, 1, ms);
    if (ready > 0) return NetStatus::ready;
    if (ready == 0 || errno == EINTR) return NetStatus::not_yet;
    error = errno;
    return NetStatus::failed;
}

int net_connect_error(NetSocket socket) {
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(static_cast<int>(socket), SOL_SOCKET, SO_ERROR, &error, &length) != 0) return errno;
    return error;
}

int net_send_some(NetSocket socket, const uint8_t* bytes, int count, int& error) {
    for (;;) {
        ssize_t n = ::send(static_cast<int>(socket), bytes, static_cast<size_t>(count), MSG_NOSIGNAL);
        if (n >= 0) return static_cast<int>(n);
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
        error = errno;
        return -1;
    }
}

int net_receive(NetSocket socket, uint8_t* buffer, int capacity, int& error) {
    for (;;) {
        ssize_t n = ::recv(static_cast<int>(socket), buffer, static_cast<size_t>(capacity), MSG_DONTWAIT);
        if (n > 0) return static_cast<int>(n);
        if (n == 0) {
            error = 0;
            return -1;
        }
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
        error = errno;
        return -1;
    }
}

void net_close(NetSocket socket) {
    if (socket != kNoSocket) ::close(static_cast<int>(socket));
}

const char* net_cause_text(int error) {
    for (const Cause& cause : kCauses) {
        if (cause.error == error) return cause.text;
    }
    return std::strerror(error);
}

NetSocket net_listen_loopback(int port, int& bound_port, std::string& error) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = std::string("cannot make a socket: ") + std::strerror(errno);
        return kNoSocket;
    }
    int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(fd, 4) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        error = "cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + std::strerror(errno);
        ::close(fd);
        return kNoSocket;
    }
    bound_port = ntohs(address.sin_port);
    return fd;
}

NetSocket net_accept(NetSocket listener) {
    int fd = ::accept4(static_cast<int>(listener), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return kNoSocket;
    int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return fd;
}
