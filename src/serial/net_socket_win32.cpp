// Gateway sockets on Winsock: non-blocking, started once per process.
#include "serial/net_socket.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <string>

#include "platform/text.h"
#include "platform/wide_text.h"

namespace {

struct Cause {
    int error;
    const char* text;
};
// Causes an installer acts on, in words; anything else goes by the system's text.
constexpr Cause kCauses[] = {
    {WSAECONNREFUSED, "connection refused"}, {WSAEHOSTUNREACH, "no route"},       {WSAENETUNREACH, "no route"},
    {WSAETIMEDOUT, "timed out"},             {WSAECONNRESET, "connection reset"}, {WSAECONNABORTED, "connection reset"},
};

bool started() {
    static const bool ok = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return ok;
}

SOCKET as_socket(NetSocket socket) { return static_cast<SOCKET>(socket); }

SOCKET connect_one(const addrinfo& address, NetConnectWait wait, void* context, int& error) {
    SOCKET s = ::socket(address.ai_family, address.ai_socktype, address.ai_protocol);
    if (s == INVALID_SOCKET) {
        error = WSAGetLastError();
        return INVALID_SOCKET;
    }
    u_long non_blocking = 1;
    ::ioctlsocket(s, FIONBIO, &non_blocking);
    if (::connect(s, address.ai_addr, static_cast<int>(address.ai_addrlen)) != 0) {
        error = WSAGetLastError();
        if (error == WSAEWOULDBLOCK) {
            NetStatus status = wait(static_cast<NetSocket>(s), context);
            error = status == NetStatus::ready     ? net_connect_error(static_cast<NetSocket>(s))
                    : status == NetStatus::not_yet ? WSAETIMEDOUT
                                                   : WSAGetLastError();
        }
        if (error != 0) {
            ::closesocket(s);
            return INVALID_SOCKET;
        }
    }
    // Requests are short and each one waits for its answer: no coalescing delay.
    BOOL on = TRUE;
    ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
    return s;
}

}  // namespace

const int kNetTimedOut = WSAETIMEDOUT;

NetSocket net_connect(const char* host, const char* port, NetConnectWait wait, void* context, bool& resolved,
                      const char*& cause) {
    if (!started()) {
        resolved = false;
        cause = "Winsock did not start";
        return kNoSocket;
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    int resolved_code = ::getaddrinfo(host, port, &hints, &found);
    if (resolved_code != 0) {
        resolved = false;
        cause = net_cause_text(resolved_code);
        return kNoSocket;
    }
    SOCKET s = INVALID_SOCKET;
    int error = WSAEHOSTUNREACH;
    for (addrinfo* a = found; a && s == INVALID_SOCKET && error != WSAETIMEDOUT; a = a->ai_next)
        s = connect_one(*a, wait, context, error);
    ::freeaddrinfo(found);
    resolved = true;
    if (s == INVALID_SOCKET) {
        cause = net_cause_text(error);
        return kNoSocket;
    }
    return static_cast<NetSocket>(s);
}

bool net_resolves(const char* host, const char* port) {
    if (!started()) return false;
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host, port, &hints, &found) != 0) return false;
    ::freeaddrinfo(found);
    return true;
}

NetStatus net_poll(NetSocket socket, bool for_write, int ms, int& error) {
    WSAPOLLFD p{};
    p.fd = as_socket(socket);
    p.events = for_write ? POLLWRNORM : POLLRDNORM;
    int ready = ::WSAPoll(&p, 1, ms);
    if (ready > 0) return NetStatus::ready;
    if (ready == 0) return NetStatus::not_yet;
    error = WSAGetLastError();
    return NetStatus::failed;
}

int net_connect_error(NetSocket socket) {
    int error = 0;
    int length = sizeof error;
    if (::getsockopt(as_socket(socket), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length) != 0)
        return WSAGetLastError();
    return error;
}

int net_send_some(NetSocket socket, const uint8_t* bytes, int count, int& error) {
    int n = ::send(as_socket(socket), reinterpret_cast<const char*>(bytes), count, 0);
    if (n >= 0) return n;
    error = WSAGetLastError();
    return error == WSAEWOULDBLOCK ? 0 : -1;
}

int net_receive(NetSocket socket, uint8_t* buffer, int capacity, int& error) {
    int n = ::recv(as_socket(socket), reinterpret_cast<char*>(buffer), capacity, 0);
    if (n > 0) return n;
    if (n == 0) {
        error = 0;
        return -1;
    }
    error = WSAGetLastError();
    return error == WSAEWOULDBLOCK ? 0 : -1;
}

void net_close(NetSocket socket) {
    if (socket != kNoSocket) ::closesocket(as_socket(socket));
}

const char* net_cause_text(int error) {
    for (const Cause& cause : kCauses) {
        if (cause.error == error) return cause.text;
    }
    thread_local std::string text;
    text = utf8_to_cp1252(system_error_text(static_cast<unsigned long>(error)));
    return text.c_str();
}

NetSocket net_listen_loopback(int port, int& bound_port, std::string& error) {
    if (!started()) {
        error = "Winsock did not start";
        return kNoSocket;
    }
    SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) {
        error = std::string("cannot make a socket: ") + cp1252_to_utf8(net_cause_text(WSAGetLastError()));
        return kNoSocket;
    }
    u_long non_blocking = 1;
    ::ioctlsocket(s, FIONBIO, &non_blocking);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<u_short>(port));
    int length = sizeof address;
    if (::bind(s, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(s, 4) != 0 ||
        ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        error = "cannot listen on 127.0.0.1:" + std::to_string(port) + ": " +
                cp1252_to_utf8(net_cause_text(WSAGetLastError()));
        ::closesocket(s);
        return kNoSocket;
    }
    bound_port = ntohs(address.sin_port);
    return static_cast<NetSocket>(s);
}

NetSocket net_accept(NetSocket listener) {
    SOCKET s = ::accept(as_socket(listener), nullptr, nullptr);
    if (s == INVALID_SOCKET) return kNoSocket;
    u_long non_blocking = 1;
    ::ioctlsocket(s, FIONBIO, &non_blocking);
    BOOL on = TRUE;
    ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
    return static_cast<NetSocket>(s);
}
