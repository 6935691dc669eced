// The serial line on POSIX termios: 8E1, raw, no flow control, DTR and RTS off, reads that
// return at once, and the port held exclusively (flock for everybody, TIOCEXCL as well).
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include "platform/debug.h"
#include "platform/hooks.h"
#include "serial/net_line.h"
#include "serial/port_names.h"
#include "serial/serial_line.h"

namespace {

struct BaudSpeed {
    int baud;
    speed_t speed;
};
constexpr BaudSpeed kBaudSpeeds[] = {
    {300, B300},     {600, B600},     {1200, B1200},   {2400, B2400},     {4800, B4800},
    {9600, B9600},   {19200, B19200}, {38400, B38400}, {57600, B57600},   {115200, B115200},
};

bool baud_speed(int baud, speed_t& speed) {
    for (const BaudSpeed& row : kBaudSpeeds) {
        if (row.baud == baud) {
            speed = row.speed;
            return true;
        }
    }
    return false;
}

// Unix98 pty slaves: the kernel drops PARENB on them and may refuse a request for it.
bool is_pty_slave(int fd) {
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) return false;
    unsigned m = major(st.st_rdev);
    return m >= 136 && m <= 143;
}

// Reports a refused open: the reason on the debug channel, then the box for that step.
SerialOpenResult refuse(int fd, bool exclusive, const char* path, const char* step, int error,
                        const char* box_text) {
    SerialOpenResult result{nullptr, step, error, nullptr};
    debug_format("%s\n", serial_open_failure_text(path, result).c_str());
    if (fd >= 0) {
        if (exclusive) ::ioctl(fd, TIOCNXCL);
        ::close(fd);
    }
    show_error_box(kSerialBoxCaption, box_text);
    return result;
}

bool apply_line_settings(int fd, speed_t speed, const char* path, int& error) {
    termios tio;
    if (::tcgetattr(fd, &tio) != 0) {
        error = errno;
        return false;
    }
    ::cfmakeraw(&tio);
    tio.c_iflag &= ~(INPCK | IXON | IXOFF | IXANY | PARMRK | IGNPAR);
    tio.c_cflag &= ~(CSIZE | PARODD | CSTOPB | CRTSCTS);
    tio.c_cflag |= CS8 | PARENB | CLOCAL | CREAD;
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    if (::cfsetispeed(&tio, speed) != 0 || ::cfsetospeed(&tio, speed) != 0) {
        error = errno;
        return false;
    }
    // Nothing is read back: a pty reports CS8 without PARENB whatever was asked.
    if (::tcsetattr(fd, TCSANOW, &tio) == 0) return true;
    error = errno;
    if (error != EINVAL || !is_pty_slave(fd)) return false;
    tio.c_cflag &= ~PARENB;
    if (::tcsetattr(fd, TCSANOW, &tio) != 0) {
        error = errno;
        return false;
    }
    debug_format("serial: %s: pty without parity support, even parity off\n", path);
    return true;
}

}  // namespace

bool serial_probe(int port_number) {
    if (port_number < 1) port_number = 1;
    if (port_number > kPortCount) port_number = kPortCount;
    std::string path = port_device_path(port_number);
    if (path.empty()) return false;
    if (net_line_kind(path.c_str()) != NetLineKind::none) return net_line_probe(path.c_str());
    int fd = ::open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    bool available = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    return available;
}

std::string serial_error_text(int error) { return std::strerror(error); }

std::string serial_open_failure_text(const char* path, const SerialOpenResult& result) {
    return std::string("serial: ") + (path && *path ? path : "(none)") + ": " +
           (result.failed_step ? result.failed_step : "open") + ": " +
           (result.cause ? result.cause : std::strerror(result.error));
}

SerialOpenResult serial_open(int port_number, int baud_rate) {
    std::string path = port_device_path(port_number);
    if (path.empty()) {
        debug_format("serial: no device for port %d\n", port_number);
        show_error_box(kSerialBoxCaption, kOpenFailedText);
        return {nullptr, "no device for the port number", ENODEV, nullptr};
    }
    return serial_open_device(path.c_str(), baud_rate);
}

SerialOpenResult serial_open_device(const char* path, int baud_rate) {
    if (!path || !*path) return refuse(-1, false, "(none)", "open", ENOENT, kOpenFailedText);
    if (net_line_kind(path) != NetLineKind::none) return net_line_open(path, baud_rate);
    int fd = ::open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return refuse(-1, false, path, "open", errno, kOpenFailedText);
    // flock holds against root as well; TIOCEXCL keeps out those who do not ask for a lock.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0)
        return refuse(fd, false, path, "port in use", errno, kOpenFailedText);
    if (::ioctl(fd, TIOCEXCL) != 0)
        return refuse(fd, false, path, "exclusive use", errno, kOpenFailedText);

    speed_t speed;
    if (!baud_speed(baud_rate, speed)) {
        debug_format("serial: %s: baud rate %d not supported\n", path, baud_rate);
        return refuse(fd, true, path, "line settings", EINVAL, kStateFailedText);
    }
    int error = 0;
    if (!apply_line_settings(fd, speed, path, error))
        return refuse(fd, true, path, "line settings", error, kStateFailedText);
    int lines = TIOCM_DTR | TIOCM_RTS;
    // A pty has no modem lines; that is not an error.
    if (::ioctl(fd, TIOCMBIC, &lines) != 0 && errno != ENOTTY && errno != EINVAL)
        return refuse(fd, true, path, "clearing DTR and RTS", errno, kStateFailedText);
    if (::tcflush(fd, TCIOFLUSH) != 0)
        return refuse(fd, true, path, "flushing the queues", errno, kQueuesFailedText);

    SerialPort* port = new SerialPort;
    port->fd = fd;
    return {port, nullptr, 0, nullptr};
}

int serial_device_write(SerialPort& port, const uint8_t* bytes, int count) {
    int done = 0;
    while (done < count) {
        ssize_t n = ::write(port.fd, bytes + done, static_cast<size_t>(count - done));
        if (n > 0) {
            done += static_cast<int>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && errno == EAGAIN) {
            // The driver's queue is full: wait for room, but never for ever.
            pollfd p{port.fd, POLLOUT, 0};
            int ready = ::poll(&p, 1, 2000);
            if (ready == 0) errno = EAGAIN;
            if (ready <= 0) return -1;
        } else {
            return -1;
        }
    }
    return done;
}

int serial_device_read(SerialPort& port, uint8_t* buffer, int capacity) {
    for (;;) {
        ssize_t n = ::read(port.fd, buffer, static_cast<size_t>(capacity));
        if (n >= 0) return static_cast<int>(n);
        if (errno == EINTR) continue;
        if (errno == EAGAIN) return 0;
        return -1;
    }
}

void serial_device_close(SerialPort& port) {
    ::tcflush(port.fd, TCIOFLUSH);
    // On a pty the exclusive flag outlives the descriptor and would lock others out.
    ::ioctl(port.fd, TIOCNXCL);
    ::close(port.fd);
    port.fd = -1;
}
