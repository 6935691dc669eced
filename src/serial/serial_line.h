#pragma once
// What a SerialHandle points at, shared by the line dispatch, the open and the device code of
// each operating system (serial_device_posix.cpp, serial_device_win32.cpp). Not part of the
// serial interface.
#include <cstdint>
#include <string>

#include "serial/serial_port.h"

struct SerialDevice;  // an open device; each operating system has its own

struct SerialPort {
    SerialDevice* device = nullptr;      // an open device, or nullptr for an attached line
    const SerialLineOps* ops = nullptr;  // an attached line
    void* context = nullptr;
    bool lost = false;                   // a failure said the line is gone for good
    int lost_error = 0;  // the errno value that said so
    int network_round_trip_ms = -1;  // a gateway's, measured at the open; -1: the bus's own line
};

// Message-box texts of the open, one per step that can refuse the port.
inline constexpr const char* kOpenFailedText = "Can't open COM- PORT!\nCOM is in use or not availabel.";
inline constexpr const char* kStateFailedText = "Error in SetCommState- Function";
inline constexpr const char* kTimeoutsFailedText = "Error in SetCommTimeouts- Function";
inline constexpr const char* kQueuesFailedText = "Error in SetupComm- Function";

// The device side, one per operating system; its error codes are of kDeviceErrorDomain.
extern const ErrorDomain kDeviceErrorDomain;
extern const int kNoSuchDeviceError;  // what an empty path or an unmapped port number reports
extern const int kNoPortError;        // what a write or read without a port reports
struct DeviceOpen {
    SerialDevice* device = nullptr;
    SerialOpenStep failed_step = SerialOpenStep::none;
    int error = 0;
};
// Opens the device and sets the line; a refused step leaves nothing open.
DeviceOpen serial_device_open(const char* path, int baud_rate);
// True if the device can be opened for reading now, by nobody else held.
bool serial_device_probe(const char* path);
// The bytes moved, or -1 with error set.
int serial_device_write(SerialDevice& device, const uint8_t* bytes, int count, int& error);
int serial_device_read(SerialDevice& device, uint8_t* buffer, int capacity, int& error);
void serial_device_close(SerialDevice* device);
// The system's words for a code of the Windows domain, Windows-1252; elsewhere the number.
std::string windows_error_text(int code);
