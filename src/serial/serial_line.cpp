// The part of the serial interface that is the same for devices and attached lines: the
// dispatch and the failure lines the transaction's callers see on the debug channel.
#include "serial/serial_line.h"

#include "platform/debug.h"

namespace {

void note_failure(SerialHandle port, int error) {
    if (!port || error == 0) return;
    for (int gone : kLineGoneErrors) {
        if (error == gone) port->lost = true;
    }
}

}  // namespace

bool serial_line_lost(SerialHandle port) { return port && port->lost; }

SerialHandle serial_attach(const SerialLineOps* ops, void* context) {
    if (!ops || !ops->write || !ops->read) return nullptr;
    SerialPort* port = new SerialPort;
    port->ops = ops;
    port->context = context;
    return port;
}

void serial_close(SerialHandle port) {
    if (!port) return;
    if (port->ops) {
        if (port->ops->close) port->ops->close(port->context);
    } else {
        serial_device_close(*port);
    }
    delete port;
}

bool serial_write(SerialHandle port, const uint8_t* bytes, int count) {
    int written = -1;
    // errno is cleared so that an attached line that fails without setting it reads as 0.
    errno = 0;
    if (!port) {
        errno = kNoPortError;
    } else if (count < 0 || (count > 0 && !bytes)) {
        errno = EINVAL;
    } else if (port->ops) {
        written = port->ops->write(port->context, bytes, count);
    } else {
        written = serial_device_write(*port, bytes, count);
    }
    int error = errno;
    bool ok = written >= 0;
    if (!ok) written = 0;
    if (written != count) debug_format("Bytes zu senden = %d / gesendet = %d\n", count, written);
    if (!ok) {
        note_failure(port, error);
        debug_format("Error in WriteFile- Function.\nError nr. %d\n", error);
        return false;
    }
    return true;
}

bool serial_read(SerialHandle port, uint8_t* buffer, int* count) {
    int got = -1;
    errno = 0;
    if (!port || !buffer) {
        errno = port ? EINVAL : kNoPortError;
    } else if (port->ops) {
        got = port->ops->read(port->context, buffer, kSerialReadSize);
    } else {
        got = serial_device_read(*port, buffer, kSerialReadSize);
    }
    int error = errno;
    // A line that claims more than it was given room for is a failure, not an overrun.
    if (got > kSerialReadSize) {
        got = -1;
        error = EOVERFLOW;
    }
    if (got < 0) {
        if (count) *count = 0;
        note_failure(port, error);
        debug_format("Error in ReadFile- Function.\nError nr. %d\n", error);
        return false;
    }
    if (count) *count = got;
    return true;
}
