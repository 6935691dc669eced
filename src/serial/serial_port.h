#pragma once
// The serial line of the M-Bus level converter: 8 data bits, even parity, one stop bit, no
// flow control, DTR and RTS off, reads that return at once with what is buffered.
#include <cstdint>
#include <string>

struct SerialPort;                  // one per open port; private to the platform seam
using SerialHandle = SerialPort*;   // nullptr: no port

inline constexpr int kSerialReadSize = 512;
// Caption of this layer's message boxes: eleven characters and 17 blanks.
inline constexpr const char* kSerialBoxCaption = "COM - Modul                 ";

// True if port 1..32 (clamped) can be opened for reading now, by nobody else held.
bool serial_probe(int port_number);

// Whose numbers an error code is: errno values, or the Windows system codes (GetLastError,
// WSAGetLastError). The same number means different things in the two.
enum class ErrorDomain : uint8_t { none, posix, windows };
struct SystemError {
    ErrorDomain domain = ErrorDomain::none;
    int code = 0;
};
// The step of an open that refused the port.
enum class SerialOpenStep : uint8_t {
    none,  // the open succeeded
    no_device,
    open,
    port_in_use,
    exclusive_use,
    line_settings,
    modem_lines,
    time_outs,
    queue_sizes,
    flushing,
    address,
    resolving,
    connect,
    com_port_settings,
};
// The step in words: "open", "port in use", "line settings", ...
const char* serial_open_step_text(SerialOpenStep step);
// An open: the handle, or the step that failed with the system's error beside it.
struct SerialOpenResult {
    SerialHandle port = nullptr;
    SerialOpenStep failed_step = SerialOpenStep::none;
    SystemError error;
    // Text instead of error where the cause is no system code; it lasts until the next open
    // on the same thread.
    const char* cause = nullptr;
};
// Opens port 1..32 of the port table; on failure shows the message box and returns no port.
SerialOpenResult serial_open(int port_number, int baud_rate);
// The same for a device path (the command-line tool's --device).
SerialOpenResult serial_open_device(const char* path, int baud_rate);
// Why an open of path failed, as one line: "serial: <path>: <step>: <cause or system text>".
std::string serial_open_failure_text(const char* path, const SerialOpenResult& result);
// The system's words for an error (strerror, FormatMessage), Windows-1252.
std::string serial_error_text(SystemError error);
// Purges both queues and closes; nullptr is ignored.
void serial_close(SerialHandle port);
// True once a write or read failed in a way that means the line is gone for good (a dropped
// gateway connection, an unplugged adapter): a command that would go on asking can stop.
bool serial_line_lost(SerialHandle port);
// Why, in words ("connection closed by the gateway"); nullptr while the line is not lost.
const char* serial_line_lost_cause(SerialHandle port);
// A gateway's round trip over the network (tcp:, rfc2217:), measured when the line opened;
// -1 for a line whose bytes come as the bus sends them. Bytes over a network may come in
// pieces with pauses of its own between them.
int serial_network_round_trip_ms(SerialHandle port);
void serial_set_network_round_trip(SerialHandle port, int ms);
// One write; false on failure (logged on the debug channel).
bool serial_write(SerialHandle port, const uint8_t* bytes, int count);
// Reads what is buffered, at most kSerialReadSize bytes, without waiting.
bool serial_read(SerialHandle port, uint8_t* buffer, int* count);

// A line that is not a device: the scripted line of the tests and the in-process simulated
// bus stand in for a port through these three functions. write and read return the number of
// bytes moved, or -1 for a failure.
struct SerialLineOps {
    int (*write)(void* context, const uint8_t* bytes, int count);
    int (*read)(void* context, uint8_t* buffer, int capacity);
    void (*close)(void* context);  // may be nullptr
};
SerialHandle serial_attach(const SerialLineOps* ops, void* context);
