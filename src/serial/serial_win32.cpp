// The serial line on the Windows communications functions. Not built on Linux yet.
#include <windows.h>

#include <cerrno>
#include <string>

#include "platform/debug.h"
#include "platform/hooks.h"
#include "serial/net_line.h"
#include "serial/port_names.h"
#include "serial/serial_line.h"

namespace {

SerialOpenResult refuse(HANDLE handle, const char* path, const char* step, const char* box_text) {
    SerialOpenResult result{nullptr, step, static_cast<int>(GetLastError()), nullptr};
    debug_format("%s\n", serial_open_failure_text(path, result).c_str());
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    show_error_box(kSerialBoxCaption, box_text);
    return result;
}

}  // namespace

bool serial_probe(int port_number) {
    if (port_number < 1) port_number = 1;
    if (port_number > kPortCount) port_number = kPortCount;
    std::string path = port_device_path(port_number);
    if (net_line_kind(path.c_str()) != NetLineKind::none) return net_line_probe(path.c_str());
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    CloseHandle(h);
    return true;
}

std::string serial_open_failure_text(const char* path, const SerialOpenResult& result) {
    return std::string("serial: ") + (path && *path ? path : "(none)") + ": " +
           (result.failed_step ? result.failed_step : "open") +
           (result.cause ? std::string(": ") + result.cause
                         : " failed, error " + std::to_string(static_cast<unsigned long>(result.error)));
}

SerialOpenResult serial_open(int port_number, int baud_rate) {
    std::string path = port_device_path(port_number);
    return serial_open_device(path.c_str(), baud_rate);
}

SerialOpenResult serial_open_device(const char* path, int baud_rate) {
    if (net_line_kind(path) != NetLineKind::none) return net_line_open(path, baud_rate);
    HANDLE h = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return refuse(h, path, "CreateFileA", kOpenFailedText);

    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    dcb.BaudRate = static_cast<DWORD>(baud_rate);
    dcb.ByteSize = 8;
    dcb.Parity = EVENPARITY;
    dcb.StopBits = ONESTOPBIT;
    if (!SetCommState(h, &dcb)) return refuse(h, path, "SetCommState", kStateFailedText);

    COMMTIMEOUTS timeouts{};
    timeouts.ReadIntervalTimeout = MAXDWORD;  // a read returns at once with what is there
    if (!SetCommTimeouts(h, &timeouts)) return refuse(h, path, "SetCommTimeouts", kTimeoutsFailedText);
    if (!SetupComm(h, 1024, 1024)) return refuse(h, path, "SetupComm", kQueuesFailedText);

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
    PurgeComm(port.handle, PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR);
    CloseHandle(port.handle);
    port.handle = nullptr;
}
