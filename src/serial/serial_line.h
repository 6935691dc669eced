#pragma once
// What a SerialHandle points at, shared by the line dispatch and the device code of each
// platform. Not part of the serial interface.
#include <cerrno>
#include <cstdint>

#include "serial/serial_port.h"

struct SerialPort {
#ifdef _WIN32
    void* handle = nullptr;              // an open device, or nullptr for an attached line
#else
    int fd = -1;                         // an open device, or -1 for an attached line
#endif
    const SerialLineOps* ops = nullptr;  // an attached line
    void* context = nullptr;
    bool lost = false;                   // a failure said the line is gone for good
};

// The device side, one per platform. Each returns the bytes moved or -1 with errno set to
// the platform's error number (GetLastError on Windows).
int serial_device_write(SerialPort& port, const uint8_t* bytes, int count);
int serial_device_read(SerialPort& port, uint8_t* buffer, int capacity);
void serial_device_close(SerialPort& port);

// Message-box texts of the open, one per step that can refuse the port.
inline constexpr const char* kOpenFailedText = "Can't open COM- PORT!\nCOM is in use or not availabel.";
inline constexpr const char* kStateFailedText = "Error in SetCommState- Function";
inline constexpr const char* kTimeoutsFailedText = "Error in SetCommTimeouts- Function";
inline constexpr const char* kQueuesFailedText = "Error in SetupComm- Function";

// Error numbers of a write or read that mean the line is gone: a dropped connection, an
// adapter unplugged. The Windows device line reports none of them yet.
#ifdef _WIN32
inline constexpr int kLineGoneErrors[] = {0};
#else
inline constexpr int kLineGoneErrors[] = {ECONNRESET, ENOTCONN, EPIPE, EIO, ENXIO, ENODEV};
#endif

// The error number of a write or read without a port.
#ifdef _WIN32
inline constexpr int kNoPortError = 6;  // ERROR_INVALID_HANDLE
#else
inline constexpr int kNoPortError = EBADF;
#endif
