#pragma once
// M-Bus gateways reached over TCP, as lines behind the serial interface: "tcp:HOST:PORT" for
// a gateway that passes the bytes as they are (its rate and parity are its own), and
// "rfc2217:HOST:PORT" for one that takes the Telnet COM-port option, which this side uses to
// set the rate and 8E1 at every open. Not part of the serial interface.
#include <string>

#include "serial/serial_port.h"

enum class NetLineKind { none, raw_tcp, com_port };

// The kind a device string names, and its host and port; none for a device path.
NetLineKind net_line_kind(const char* device);
bool net_line_address(const char* device, std::string& host, std::string& port);

// Connects within kNetConnectTimeoutMs; on failure returns the failed step with its cause.
SerialOpenResult net_line_open(const char* device, int baud_rate);
// True when the device string names a gateway whose host name resolves.
bool net_line_probe(const char* device);

inline constexpr int kNetConnectTimeoutMs = 3000;
