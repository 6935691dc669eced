// The serial line on the Windows communications functions: 8E1, binary, no flow control, DTR
// and RTS off, reads that return at once, and the port held exclusively (no sharing).
#include <windows.h>

#include <string>

#include "platform/text.h"
#include "platform/wide_text.h"
#include "serial/serial_line.h"

namespace {

// An open that holds the port until it is handed on.
struct HeldHandle {
    HANDLE handle = INVALID_HANDLE_VALUE;
    ~HeldHandle() {
        if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    }
};

DeviceOpen refused(SerialOpenStep step) { return {nullptr, step, static_cast<int>(GetLastError())}; }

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

struct SerialDevice {
    HANDLE handle;
};

const ErrorDomain kDeviceErrorDomain = ErrorDomain::windows;
const int kNoSuchDeviceError = ERROR_FILE_NOT_FOUND;
const int kNoPortError = ERROR_INVALID_HANDLE;

std::string windows_error_text(int code) {
    return utf8_to_cp1252(system_error_text(static_cast<unsigned long>(code)));
}

bool serial_device_probe(const char* path) {
    HANDLE h = CreateFileW(utf8_to_wide(path).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    CloseHandle(h);
    return true;
}

DeviceOpen serial_device_open(const char* path, int baud_rate) {
    HeldHandle held;
    held.handle = CreateFileW(utf8_to_wide(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                              nullptr);
    if (held.handle == INVALID_HANDLE_VALUE) return refused(SerialOpenStep::open);
    if (!apply_line_settings(held.handle, baud_rate)) return refused(SerialOpenStep::line_settings);

    COMMTIMEOUTS timeouts{};
    timeouts.ReadIntervalTimeout = MAXDWORD;  // with both read totals 0: return at once with what is there
    if (!SetCommTimeouts(held.handle, &timeouts)) return refused(SerialOpenStep::time_outs);
    if (!SetupComm(held.handle, 1024, 1024)) return refused(SerialOpenStep::queue_sizes);
    if (!PurgeComm(held.handle, kPurgeAll)) return refused(SerialOpenStep::flushing);
    auto* device = new SerialDevice{held.handle};
    held.handle = INVALID_HANDLE_VALUE;
    return {device, SerialOpenStep::none, 0};
}

// Without write time-outs WriteFile returns once the driver has taken every byte.
int serial_device_write(SerialDevice& device, const uint8_t* bytes, int count, int& error) {
    DWORD written = 0;
    if (!WriteFile(device.handle, bytes, static_cast<DWORD>(count), &written, nullptr)) {
        error = static_cast<int>(GetLastError());
        return -1;
    }
    return static_cast<int>(written);
}

int serial_device_read(SerialDevice& device, uint8_t* buffer, int capacity, int& error) {
    DWORD got = 0;
    if (!ReadFile(device.handle, buffer, static_cast<DWORD>(capacity), &got, nullptr)) {
        error = static_cast<int>(GetLastError());
        return -1;
    }
    return static_cast<int>(got);
}

void serial_device_close(SerialDevice* device) {
    PurgeComm(device->handle, kPurgeAll);
    CloseHandle(device->handle);
    delete device;
}
