// The bus behind a pseudo-terminal. The tool opens the slave side as its serial port; this
// side holds the master and reads the tool's line speed from it at every request.
//
// No slave descriptor is kept open here: the tool is then the only one that opens the device,
// as with a real port, and when it closes the port the master reports POLLHUP, which tells
// this side to drop answers the tool will never read (a master keeps bytes written while no
// slave is open and would hand them to the next opener). While nobody is connected the master
// reports the hang-up at once on every poll, so this side then waits for the next open of the
// device (an inotify watch) or a short pause, whichever comes first: answers stay prompt after
// a re-open, which matters to an answer timed just before the tool's last read.
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "platform/clock.h"
#include "sim/sim_internal.h"

namespace {

struct SpeedRow {
    speed_t speed;
    int baud;
};
constexpr SpeedRow kSpeeds[] = {{B300, 300},   {B600, 600},   {B1200, 1200},   {B2400, 2400},
                                {B4800, 4800}, {B9600, 9600}, {B19200, 19200}, {B38400, 38400}};

int baud_of(speed_t speed) {
    for (const SpeedRow& row : kSpeeds) {
        if (row.speed == speed) return row.baud;
    }
    return 0;  // a rate no device runs at
}

speed_t speed_of(int baud) {
    for (const SpeedRow& row : kSpeeds) {
        if (row.baud == baud) return row.speed;
    }
    return B2400;
}

// The rate the tool set on its end; a pty shares one set of line settings between its sides.
int line_baud(int master_fd) {
    termios settings{};
    if (tcgetattr(master_fd, &settings) != 0) return 0;
    return baud_of(cfgetospeed(&settings));
}

bool fail(std::string& error, const std::string& what) {
    error = what + ": " + std::strerror(errno);
    return false;
}

void close_fd(int& fd) {
    if (fd >= 0) close(fd);
    fd = -1;
}

// Reads what the tool wrote; false when the tool has closed its end.
bool take_requests(SimPty& pty, SimBus& bus, SimReceiver& receiver, std::vector<SimTimedBytes>& queue) {
    uint8_t buffer[512];
    while (true) {
        ssize_t got = read(pty.master_fd, buffer, sizeof buffer);
        if (got > 0) {
            int64_t now = monotonic_ms();
            SimAnswer answer;
            sim_receive(bus, receiver, buffer, static_cast<int>(got), line_baud(pty.master_fd), now, answer);
            sim_schedule(queue, answer, now);
            continue;
        }
        if (got < 0 && errno == EINTR) continue;
        return got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
}

// Writes what is due; false when the tool has closed its end.
bool send_due(SimPty& pty, std::vector<SimTimedBytes>& queue) {
    int64_t now = monotonic_ms();
    while (!queue.empty() && queue.front().due_ms <= now) {
        std::vector<uint8_t>& bytes = queue.front().bytes;
        ssize_t put = write(pty.master_fd, bytes.data(), bytes.size());
        if (put < 0) {
            if (errno == EINTR) continue;
            return errno == EAGAIN || errno == EWOULDBLOCK;  // full: the rest goes next time
        }
        bytes.erase(bytes.begin(), bytes.begin() + put);
        if (bytes.empty()) queue.erase(queue.begin());
    }
    return true;
}

}  // namespace

bool sim_pty_open(SimPty& pty, const char* link_path, int initial_baud, std::string& error) {
    pty.master_fd = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (pty.master_fd < 0) return fail(error, "cannot open a pseudo-terminal");
    char name[128];
    if (grantpt(pty.master_fd) != 0 || unlockpt(pty.master_fd) != 0 || ptsname_r(pty.master_fd, name, sizeof name) != 0) {
        fail(error, "cannot set up the pseudo-terminal");
        sim_pty_close(pty);
        return false;
    }
    pty.device_path = name;
    fcntl(pty.master_fd, F_SETFL, fcntl(pty.master_fd, F_GETFL) | O_NONBLOCK);
    // Raw from the start, so nothing is echoed or translated before the tool sets its mode.
    termios settings{};
    tcgetattr(pty.master_fd, &settings);
    cfmakeraw(&settings);
    settings.c_cflag |= CLOCAL | CREAD;
    cfsetospeed(&settings, speed_of(initial_baud));
    cfsetispeed(&settings, speed_of(initial_baud));
    tcsetattr(pty.master_fd, TCSANOW, &settings);
    // Without the watch the pause alone paces the wait.
    pty.open_watch_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (pty.open_watch_fd >= 0 && inotify_add_watch(pty.open_watch_fd, name, IN_OPEN) < 0) close_fd(pty.open_watch_fd);
    if (pipe2(pty.wake_fds, O_NONBLOCK | O_CLOEXEC) != 0) {
        fail(error, "cannot make a pipe");
        sim_pty_close(pty);
        return false;
    }
    if (link_path && *link_path) {
        struct stat info {};
        if (lstat(link_path, &info) == 0) {
            if (!S_ISLNK(info.st_mode)) {
                error = std::string(link_path) + " exists and is not a symbolic link; it is left alone";
                sim_pty_close(pty);
                return false;
            }
            unlink(link_path);  // left by an earlier run
        }
        if (symlink(name, link_path) != 0) {
            fail(error, std::string("cannot make the link ") + link_path);
            sim_pty_close(pty);
            return false;
        }
        pty.link_path = link_path;
    }
    return true;
}

namespace {

int64_t earliest_due(const std::vector<SimTimedBytes>& queue, int64_t earliest) {
    return queue.empty() ? earliest : std::min(earliest, queue.front().due_ms);
}

}  // namespace

// One loop serves the pty and the gateways, so the bus has one owner. While no tool holds the
// pty, its slot in the poll is the open watch with a short pause instead of the master, which
// would report the hang-up at once on every poll.
void sim_pty_serve(SimPty& pty, SimBus& bus) {
    SimReceiver receiver;
    std::vector<SimTimedBytes> queue;
    bool pty_connected = true;
    std::vector<pollfd> fds;
    int64_t noise_checked_ms = -1;
    const bool idle_noise = sim_has_idle_noise(bus);
    while (!pty.stop.load()) {
        int64_t due = earliest_due(queue, INT64_MAX);
        for (const SimGateway& gateway : pty.gateways) due = earliest_due(gateway.queue, due);
        int timeout = -1;
        if (due != INT64_MAX) timeout = static_cast<int>(std::clamp<int64_t>(due - monotonic_ms(), 0, INT_MAX));
        if (!pty_connected && (timeout < 0 || timeout > kSimHangupPauseMs)) timeout = kSimHangupPauseMs;
        if (idle_noise && (timeout < 0 || timeout > kSimNoiseSliceMs)) timeout = kSimNoiseSliceMs;

        fds.clear();
        fds.push_back({pty.wake_fds[0], POLLIN, 0});
        fds.push_back({pty_connected ? pty.master_fd : pty.open_watch_fd, POLLIN, 0});
        for (const SimGateway& gateway : pty.gateways) {
            fds.push_back({static_cast<int>(gateway.listen_fd), POLLIN, 0});
            fds.push_back({static_cast<int>(gateway.client_fd), POLLIN, 0});  // -1 while none: poll skips it
        }
        int ready = poll(fds.data(), fds.size(), timeout);
        if (ready < 0 && errno != EINTR) break;
        if (fds[0].revents & POLLIN) {
            char drain[16];
            while (read(pty.wake_fds[0], drain, sizeof drain) > 0) {
            }
            continue;
        }
        if (pty_connected) {
            if (fds[1].revents & POLLIN) pty_connected = take_requests(pty, bus, receiver, queue);
            if (fds[1].revents & (POLLHUP | POLLERR)) pty_connected = false;
            if (pty_connected && idle_noise) sim_idle_noise(bus, queue, noise_checked_ms, monotonic_ms());
            if (pty_connected) pty_connected = send_due(pty, queue);
            if (!pty_connected) {
                // No tool on the other side: what it would read later is not for it.
                receiver.pending.clear();
                queue.clear();
            }
        } else {
            char events[512];
            while (pty.open_watch_fd >= 0 && read(pty.open_watch_fd, events, sizeof events) > 0) {
            }
            pty_connected = true;  // look again at the master
        }
        for (size_t i = 0; i < pty.gateways.size(); ++i) {
            SimGateway& gateway = pty.gateways[i];
            if (fds[2 + 2 * i].revents & POLLIN) sim_gateway_accept(bus, gateway);
            if (fds[3 + 2 * i].revents & (POLLIN | POLLHUP | POLLERR)) sim_gateway_take(bus, gateway);
            sim_gateway_send_due(gateway);
        }
    }
}

void sim_pty_request_stop(SimPty& pty) {
    pty.stop.store(true);
    if (pty.wake_fds[1] >= 0) {
        ssize_t ignored = write(pty.wake_fds[1], "x", 1);
        (void)ignored;
    }
}

void sim_pty_close(SimPty& pty) {
    if (!pty.link_path.empty()) {
        char target[256];
        ssize_t n = readlink(pty.link_path.c_str(), target, sizeof target - 1);
        // Another run may have taken the link over meanwhile; its link stays.
        if (n >= 0 && pty.device_path.compare(0, std::string::npos, target, n) == 0) unlink(pty.link_path.c_str());
        pty.link_path.clear();
    }
    close_fd(pty.master_fd);
    close_fd(pty.open_watch_fd);
    close_fd(pty.wake_fds[0]);
    close_fd(pty.wake_fds[1]);
    for (SimGateway& gateway : pty.gateways) sim_gateway_close(gateway);
    pty.gateways.clear();
}

bool sim_gateway_listen(SimPty& pty, const SimGatewayConfig& entry, int baud, std::string& error) {
    return sim_gateway_listen(pty.gateways, entry, baud, error);
}

SimPty* sim_pty_start(SimBus& bus, const char* link_path, std::string& error,
                      const std::vector<SimGatewayConfig>& gateways) {
    auto* pty = new SimPty;
    int baud = bus.devices.empty() ? 2400 : bus.devices.front().baud;
    bool opened = sim_pty_open(*pty, link_path, baud, error);
    for (size_t i = 0; opened && i < gateways.size(); ++i) opened = sim_gateway_listen(*pty, gateways[i], baud, error);
    if (!opened) {
        sim_pty_close(*pty);
        delete pty;
        return nullptr;
    }
    pty->thread = std::thread([pty, &bus] { sim_pty_serve(*pty, bus); });
    return pty;
}

void sim_pty_stop(SimPty* pty) {
    if (!pty) return;
    sim_pty_request_stop(*pty);
    if (pty->thread.joinable()) pty->thread.join();
    sim_pty_close(*pty);
    delete pty;
}
