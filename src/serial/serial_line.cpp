// The part of the serial interface that is the same for devices and attached lines: the
// dispatch and the failure lines the transaction's callers see on the debug channel.
#include "serial/serial_line.h"

#include <cerrno>

#include "platform/debug.h"

namespace {

// Errors of a write or read that mean the line is gone: a dropped connection, an adapter
// unplugged. Attached lines (the gateways among them) report errno values on every system;
// the Windows device line reports none of them yet.
// A gateway that ends the connection reads as a reset.
struct LineGone {
    int error;
    const char* cause;
};
constexpr LineGone kLineGoneErrors[] = {
    {ECONNRESET, "connection closed by the gateway"}, {ENOTCONN, "connection closed by the gateway"},
    {EPIPE, "connection closed by the gateway"},      {EIO, "the adapter is gone (unplugged?)"},
    {ENXIO, "the adapter is gone (unplugged?)"},      {ENODEV, "the adapter is gone (unplugged?)"},
};

void note_failure(SerialHandle port, SystemError error) {
    if (!port || port->lost || error.domain != ErrorDomain::posix) return;
    for (const LineGone& gone : kLineGoneErrors) {
        if (error.code == gone.error) {
            port->lost = true;
            port->lost_error = gone.error;
        }
    }
}

}  // namespace

bool serial_line_lost(SerialHandle port) { return port && port->lost; }

const char* serial_line_lost_cause(SerialHandle port) {
    if (!serial_line_lost(port)) return nullptr;
    for (const LineGone& gone : kLineGoneErrors) {
        if (gone.error == port->lost_error) return gone.cause;
    }
    return nullptr;
}

SerialHandle serial_attach(const SerialLineOps* ops, void* context) {
    if (!ops || !ops->write || !ops->read) return nullptr;
    SerialPort* port = new SerialPort;
    port->ops = ops;
    port->context = context;
    return port;
}

int serial_network_round_trip_ms(SerialHandle port) { return port ? port->network_round_trip_ms : -1; }

void serial_set_network_round_trip(SerialHandle port, int ms) {
    if (port) port->network_round_trip_ms = ms < 0 ? -1 : ms;
}

void serial_close(SerialHandle port) {
    if (!port) return;
    if (port->ops) {
        if (port->ops->close) port->ops->close(port->context);
    } else {
        serial_device_close(port->device);
    }
    delete port;
}

bool serial_write(SerialHandle port, const uint8_t* bytes, int count) {
    int written = -1;
    SystemError error{ErrorDomain::posix, 0};
    if (!port) {
        error = {kDeviceErrorDomain, kNoPortError};
    } else if (count < 0 || (count > 0 && !bytes)) {
        error.code = EINVAL;
    } else if (port->ops) {
        errno = 0;  // an attached line that fails without setting it reads as 0
        written = port->ops->write(port->context, bytes, count);
        error.code = errno;
    } else {
        error.domain = kDeviceErrorDomain;
        written = serial_device_write(*port->device, bytes, count, error.code);
    }
    bool ok = written >= 0;
    if (!ok) written = 0;
    if (written != count) debug_format("Bytes zu senden = %d / gesendet = %d\n", count, written);
    if (!ok) {
        note_failure(port, error);
        debug_format("Error in WriteFile- Function.\nError nr. %d\n", error.code);
        return false;
    }
    return true;
}

bool serial_read(SerialHandle port, uint8_t* buffer, int* count) {
    int got = -1;
    SystemError error{ErrorDomain::posix, 0};
    if (!port) {
        error = {kDeviceErrorDomain, kNoPortError};
    } else if (!buffer) {
        error.code = EINVAL;
    } else if (port->ops) {
        errno = 0;
        got = port->ops->read(port->context, buffer, kSerialReadSize);
        error.code = errno;
    } else {
        error.domain = kDeviceErrorDomain;
        got = serial_device_read(*port->device, buffer, kSerialReadSize, error.code);
    }
    // A line that claims more than it was given room for is a failure, not an overrun.
    if (got > kSerialReadSize) {
        got = -1;
        error = {ErrorDomain::posix, EOVERFLOW};
    }
    if (got < 0) {
        if (count) *count = 0;
        note_failure(port, error);
        debug_format("Error in ReadFile- Function.\nError nr. %d\n", error.code);
        return false;
    }
    if (count) *count = got;
    return true;
}
