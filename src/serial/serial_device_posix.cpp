// The serial line on POSIX termios: 8E1, raw, no flow control, DTR and RTS off, reads that
// return at once, and the port held exclusively (flock for everybody, TIOCEXCL as well).
#include <cerrno>
#include <string>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include "platform/debug.h"
#include "serial/serial_line.h"
#include "serial/write_all.h"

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

// An open that holds the port; closing gives the exclusive flag back first.
struct HeldFd {
    int fd = -1;
    bool exclusive = false;
    ~HeldFd() {
        if (fd < 0) return;
        if (exclusive) ::ioctl(fd, TIOCNXCL);
        ::close(fd);
    }
    int release() {
        int kept = fd;
        fd = -1;
        return kept;
    }
};

DeviceOpen refused(SerialOpenStep step, int error) { return {nullptr, step, error}; }

int write_some(void* target, const uint8_t* bytes, int count, int& error) {
    for (;;) {
        ssize_t n = ::write(*static_cast<int*>(target), bytes, static_cast<size_t>(count));
        if (n >= 0) return static_cast<int>(n);
        if (errno == EINTR) continue;
        if (errno == EAGAIN) return 0;
        error = errno;
        return -1;
    }
}

bool wait_room(void* target, int ms, int& error) {
    pollfd p{*static_cast<int*>(target), POLLOUT, 0};
    int ready = ::poll(&p, 1, ms);
    if (ready > 0) return true;
    error = ready == 0 ? EAGAIN : errno;
    return false;
}

// The driver's queue may be full: wait for room, but never for ever.
constexpr WriteChannel kFdChannel = {write_some, wait_room};
constexpr int kWriteRoomMs = 2000;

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

struct SerialDevice {
    int fd;
};

const ErrorDomain kDeviceErrorDomain = ErrorDomain::posix;
const int kNoSuchDeviceError = ENOENT;
const int kNoPortError = EBADF;

std::string windows_error_text(int code) { return "Windows error " + std::to_string(code); }

bool serial_device_probe(const char* path) {
    int fd = ::open(path, O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    bool available = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    return available;
}

DeviceOpen serial_device_open(const char* path, int baud_rate) {
    HeldFd held;
    held.fd = ::open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (held.fd < 0) return refused(SerialOpenStep::open, errno);
    // flock holds against root as well; TIOCEXCL keeps out those who do not ask for a lock.
    if (::flock(held.fd, LOCK_EX | LOCK_NB) != 0) return refused(SerialOpenStep::port_in_use, errno);
    if (::ioctl(held.fd, TIOCEXCL) != 0) return refused(SerialOpenStep::exclusive_use, errno);
    held.exclusive = true;

    speed_t speed;
    if (!baud_speed(baud_rate, speed)) {
        debug_format("serial: %s: baud rate %d not supported\n", path, baud_rate);
        return refused(SerialOpenStep::line_settings, EINVAL);
    }
    int error = 0;
    if (!apply_line_settings(held.fd, speed, path, error)) return refused(SerialOpenStep::line_settings, error);
    int lines = TIOCM_DTR | TIOCM_RTS;
    // A pty has no modem lines; that is not an error.
    if (::ioctl(held.fd, TIOCMBIC, &lines) != 0 && errno != ENOTTY && errno != EINVAL)
        return refused(SerialOpenStep::modem_lines, errno);
    if (::tcflush(held.fd, TCIOFLUSH) != 0) return refused(SerialOpenStep::flushing, errno);
    return {new SerialDevice{held.release()}, SerialOpenStep::none, 0};
}

int serial_device_write(SerialDevice& device, const uint8_t* bytes, int count, int& error) {
    return write_all(kFdChannel, &device.fd, bytes, count, kWriteRoomMs, error) ? count : -1;
}

int serial_device_read(SerialDevice& device, uint8_t* buffer, int capacity, int& error) {
    for (;;) {
        ssize_t n = ::read(device.fd, buffer, static_cast<size_t>(capacity));
        if (n >= 0) return static_cast<int>(n);
        if (errno == EINTR) continue;
        if (errno == EAGAIN) return 0;
        error = errno;
        return -1;
    }
}

void serial_device_close(SerialDevice* device) {
    ::tcflush(device->fd, TCIOFLUSH);
    // On a pty the exclusive flag outlives the descriptor and would lock others out.
    ::ioctl(device->fd, TIOCNXCL);
    ::close(device->fd);
    delete device;
}
