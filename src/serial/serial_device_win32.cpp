// The serial line on the Windows communications functions: 8E1, binary, no flow control, DTR
// and RTS off, reads that return at once, and the port held exclusively (no sharing).
#include <windows.h>

#include <cerrno>
#include <string>

#include "platform/debug.h"
#include "platform/hooks.h"
#include "platform/text.h"
#include "platform/wide_text.h"
#include "serial/net_line.h"
#include "serial/port_names.h"
#include "serial/serial_line.h"

namespace {

SerialOpenResult refuse(HANDLE handle, const char* path, const char* step, DWORD error, const char* box_text) {
    SerialOpenResult result{nullptr, step, static_cast<int>(error), nullptr};
    debug_format("%s\n", serial_open_failure_text(path, result).c_str());
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    show_error_box(kSerialBoxCaption, box_text);
    return result;
}

// Starts from the driver's own block, so that fields this line does not set keep values the
// driver accepts (a zeroed block has XonChar equal to XoffChar, which SetCommState refuses).
bool apply_line_settings(HANDLE h, int baud_rate) {
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!GetCommState(h, &dcb)) return false;
    dcb.BaudRate = static_cast<DWORD>(baud_rate);
    dcb.ByteSize = 8;
    dcb.Parity = EVENPARITY;
    dcb.StopBits = ONESTOPBIT;
    dcb.fBinary = TRUE;  // Windows supports no other mode
    dcb.fParity = FALSE;  // received parity is not tested, as on Linux
    dcb.fOutxCtsFlow = FALSE;
    dcb.fOutxDsrFlow = FALSE;
    dcb.fDtrControl = DTR_CONTROL_DISABLE;
    dcb.fRtsControl = RTS_CONTROL_DISABLE;
    dcb.fDsrSensitivity = FALSE;
    dcb.fOutX = FALSE;
    dcb.fInX = FALSE;
    dcb.fErrorChar = FALSE;
    dcb.fNull = FALSE;
    dcb.fAbortOnError = FALSE;
    return SetCommState(h, &dcb) != 0;
}

constexpr DWORD kPurgeAll = PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR;

}  // namespace

bool serial_probe(int port_number) {
    if (port_number < 1) port_number = 1;
    if (port_number > kPortCount) port_number = kPortCount;
    std::string path = port_device_path(port_number);
    if (path.empty()) return false;
    if (net_line_kind(path.c_str()) != NetLineKind::none) return net_line_probe(path.c_str());
    HANDLE h = CreateFileW(utf8_to_wide(path.c_str()).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    CloseHandle(h);
    return true;
}

std::string serial_error_text(int error) {
    return utf8_to_cp1252(system_error_text(static_cast<unsigned long>(error)));
}

std::string serial_open_failure_text(const char* path, const SerialOpenResult& result) {
    std::string cause = result.cause ? std::string(result.cause) : serial_error_text(result.error);
    return std::string("serial: ") + (path && *path ? path : "(none)") + ": " +
           (result.failed_step ? result.failed_step : "open") + ": " + cause;
}

SerialOpenResult serial_open(int port_number, int baud_rate) {
    std::string path = port_device_path(port_number);
    if (path.empty()) {
        debug_format("serial: no device for port %d\n", port_number);
        show_error_box(kSerialBoxCaption, kOpenFailedText);
        return {nullptr, "no device for the port number", ERROR_FILE_NOT_FOUND, nullptr};
    }
    return serial_open_device(path.c_str(), baud_rate);
}

SerialOpenResult serial_open_device(const char* path, int baud_rate) {
    if (!path || !*path)
        return refuse(INVALID_HANDLE_VALUE, "(none)", "open", ERROR_FILE_NOT_FOUND, kOpenFailedText);
    if (net_line_kind(path) != NetLineKind::none) return net_line_open(path, baud_rate);
    HANDLE h = CreateFileW(utf8_to_wide(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                           nullptr);
    if (h == INVALID_HANDLE_VALUE) return refuse(h, path, "open", GetLastError(), kOpenFailedText);
    if (!apply_line_settings(h, baud_rate)) return refuse(h, path, "line settings", GetLastError(), kStateFailedText);

    COMMTIMEOUTS timeouts{};
    timeouts.ReadIntervalTimeout = MAXDWORD;  // with both read totals 0: return at once with what is there
    if (!SetCommTimeouts(h, &timeouts)) return refuse(h, path, "time-outs", GetLastError(), kTimeoutsFailedText);
    if (!SetupComm(h, 1024, 1024)) return refuse(h, path, "queue sizes", GetLastError(), kQueuesFailedText);
    if (!PurgeComm(h, kPurgeAll)) return refuse(h, path, "flushing the queues", GetLastError(), kQueuesFailedText);

    SerialPort* port = new SerialPort;
    port->handle = h;
    return {port, nullptr, 0, nullptr};
}

int serial_device_write(SerialPort& port, const uint8_t* bytes, int count) {
    DWORD written = 0;
    if (!WriteFile(port.handle, bytes, static_cast<DWORD>(count), &written, nullptr)) {
        errno = static_cast<int>(GetLastError());
        return -1;
    }
    return static_cast<int>(written);
}

int serial_device_read(SerialPort& port, uint8_t* buffer, int capacity) {
    DWORD got = 0;
    if (!ReadFile(port.handle, buffer, static_cast<DWORD>(capacity), &got, nullptr)) {
        errno = static_cast<int>(GetLastError());
        return -1;
    }
    return static_cast<int>(got);
}

void serial_device_close(SerialPort& port) {
    PurgeComm(port.handle, kPurgeAll);
    CloseHandle(port.handle);
    port.handle = nullptr;
}
