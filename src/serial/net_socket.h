#pragma once
// The sockets under the gateway lines, one file per system (net_socket_posix.cpp,
// net_socket_win32.cpp). Errors are the system's codes; net_cause_text names them. Not part
// of the serial interface.
#include <cstdint>
#include <string>

using NetSocket = intptr_t;
inline constexpr NetSocket kNoSocket = -1;

// What became of a wait, a connect or a receive.
enum class NetStatus : uint8_t { ready, not_yet, failed };

// Resolves host and port and connects to the first address that takes the connection, each
// connect waited for through wait (not_yet: the time is up). The socket, or kNoSocket with
// the cause's text and whether the name resolved.
using NetConnectWait = NetStatus (*)(NetSocket socket, void* context);
NetSocket net_connect(const char* host, const char* port, NetConnectWait wait, void* context, bool& resolved,
                      const char*& cause);
// True if host and port resolve.
bool net_resolves(const char* host, const char* port);
// ready once the socket can be written (connected) or read, within ms; failed with error.
NetStatus net_poll(NetSocket socket, bool for_write, int ms, int& error);
// After a connect's wait: 0 when it succeeded, else the system's error.
int net_connect_error(NetSocket socket);
// Bytes taken (> 0), 0 when there is no room now, -1 with error.
int net_send_some(NetSocket socket, const uint8_t* bytes, int count, int& error);
// Bytes received (> 0), 0 when none are there now, -1 when the connection is gone (error 0:
// closed by the other side) or failed.
int net_receive(NetSocket socket, uint8_t* buffer, int capacity, int& error);
void net_close(NetSocket socket);
// The cause in words where an installer acts on it ("connection refused"), else the system's
// text; a timed-out wait is kNetTimedOut.
const char* net_cause_text(int error);
extern const int kNetTimedOut;

// The listening side (the simulated bus's gateways): a socket on 127.0.0.1 only, port 0 for
// any free one; kNoSocket with the cause in error.
NetSocket net_listen_loopback(int port, int& bound_port, std::string& error);
// A waiting connection, non-blocking and without coalescing delay; kNoSocket when none.
NetSocket net_accept(NetSocket listener);
