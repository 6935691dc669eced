/*
 * Runs a real mosquitto broker as a child process on the loopback address and watches it from the
 * outside. Broker writes its own configuration and forks; a Subscriber connects to its port and
 * stores messages from mosquitto's network thread, while the test's thread waits on the same mutex
 * and condition variable. CuttingProxy can stand between a client and the broker and breaks the
 * first connection. A broker's port is chosen once, at construction, so that clients find it again
 * after stop() and start().
 */
#include "broker_fixture.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <mosquitto.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>

namespace {

int connect_loopback(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
    close(fd);
    return -1;
}

// sin_port is left at 0, so the kernel picks a free port, and getsockname reads it back. The
// caller closes the descriptor; on failure port is unchanged.
int listen_loopback(int& port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    int yes = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof a;
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 8) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size) != 0) {
        close(fd);
        return -1;
    }
    port = ntohs(a.sin_port);
    return fd;
}

}  // namespace

std::string mosquitto_program() {
    for (const char* path : {"/usr/sbin/mosquitto", "/usr/bin/mosquitto", "/usr/local/sbin/mosquitto"}) {
        if (access(path, X_OK) == 0) return path;
    }
    return "";
}

int free_loopback_port() {
    int port = 0;
    const int fd = listen_loopback(port);
    if (fd >= 0) close(fd);
    return port;
}

bool run_shell(const std::string& command) { return std::system(command.c_str()) == 0; }

Broker::Broker(std::string dir, std::string extra, bool persistent)
    : dir_(std::move(dir)), extra_(std::move(extra)), persistent_(persistent), port_(free_loopback_port()) {}

Broker::~Broker() { stop(); }

bool Broker::start() {
    const std::string conf = dir_ + "/mosquitto.conf";
    std::ofstream out(conf);
    out << "listener " << port_ << " 127.0.0.1\n" << extra_ << "\n";
    // Written only when extra does not mention allow_anonymous, so a test's own setting stands.
    if (extra_.find("allow_anonymous") == std::string::npos) out << "allow_anonymous true\n";
    // Root's broker would drop to the user mosquitto, who cannot read the test's folder.
    if (getuid() == 0) out << "user root\n";
    if (persistent_) out << "persistence true\npersistence_location " << dir_ << "/\nautosave_interval 1\n";
    out << "max_queued_messages 100000\nlog_dest file " << dir_ << "/mosquitto.log\n";
    // Closed before the fork, so the broker finds the whole file.
    out.close();
    pid_ = fork();
    if (pid_ == 0) {
        const int quiet = open((dir_ + "/mosquitto.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(quiet, 1);
        dup2(quiet, 2);
        execl(mosquitto_program().c_str(), "mosquitto", "-c", conf.c_str(), static_cast<char*>(nullptr));
        // Reached only when execl fails; _exit keeps the child from running the test's exit
        // handlers.
        _exit(127);
    }
    // Up to 200 tries 25 ms apart, about 5 s, until a connection succeeds; a child that has
    // already exited ends the wait early.
    for (int i = 0; i < 200; ++i) {
        const int fd = connect_loopback(port_);
        if (fd >= 0) {
            close(fd);
            return true;
        }
        if (waitpid(pid_, nullptr, WNOHANG) == pid_) break;
        usleep(25000);
    }
    return false;
}

// SIGTERM lets a persistent mosquitto save its sessions, and waiting for the exit frees the port
// before the next start(). With pid_ at -1 a second call, such as the destructor's, does nothing.
void Broker::stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

Subscriber::Subscriber(int port, const std::string& id) {
    mosquitto_lib_init();
    // false asks for a session that is not clean, so the broker keeps the subscription and queued
    // messages under this id. The callbacks are set before mosquitto_loop_start, whose thread
    // calls them.
    client_ = mosquitto_new(id.c_str(), false, this);
    mosquitto_connect_with_flags_callback_set(client_, on_connect);
    mosquitto_message_callback_set(client_, on_message);
    mosquitto_reconnect_delay_set(client_, 1, 1, false);
    mosquitto_connect_async(client_, "127.0.0.1", port, 30);
    mosquitto_loop_start(client_);
}

Subscriber::~Subscriber() {
    // The disconnect comes first because mosquitto_loop_stop without force waits for the network
    // thread to end.
    mosquitto_disconnect(client_);
    mosquitto_loop_stop(client_, false);
    mosquitto_destroy(client_);
}

void Subscriber::on_connect(mosquitto* m, void* context, int rc, int flags) {
    auto* s = static_cast<Subscriber*>(context);
    if (rc != 0) return;
    // Subscribed once: the session keeps it, and a new subscription would send the retained
    // messages again.
    if (!(flags & 1)) mosquitto_subscribe(m, nullptr, "#", 2);
    std::lock_guard<std::mutex> lock(s->mutex_);
    s->connected_ = true;
    s->changed_.notify_all();
}

void Subscriber::on_message(mosquitto*, void* context, const mosquitto_message* m) {
    auto* s = static_cast<Subscriber*>(context);
    std::lock_guard<std::mutex> lock(s->mutex_);
    s->messages_.push_back({m->topic, std::string(static_cast<const char*>(m->payload), m->payloadlen), m->retain});
    s->changed_.notify_all();
}

bool Subscriber::wait_connected(int timeout_ms) {
    std::unique_lock<std::mutex> lock(mutex_);
    const bool ok = changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return connected_; });
    lock.unlock();
    usleep(100000);  // the subscription's own round trip
    return ok;
}

// done runs with mutex_ held, so it must work on its argument; calling messages() in it would lock
// the same mutex again.
bool Subscriber::wait_for(const std::function<bool(const std::vector<ReceivedMessage>&)>& done, int timeout_ms) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return done(messages_); });
}

std::vector<ReceivedMessage> Subscriber::messages() {
    std::lock_guard<std::mutex> lock(mutex_);
    return messages_;
}

CuttingProxy::CuttingProxy(int broker_port, int cut_after) : broker_port_(broker_port), cut_after_(cut_after) {
    listen_fd_ = listen_loopback(port_);
    thread_ = std::thread([this] { serve(); });
}

CuttingProxy::~CuttingProxy() {
    // serve() looks at this at least after each poll timeout of 50 ms. The listening socket is
    // closed after the join because the thread still polls it.
    stop_ = true;
    thread_.join();
    close(listen_fd_);
}

void CuttingProxy::serve() {
    int client = -1, broker = -1;
    int forwarded = 0;
    while (!stop_) {
        // poll skips negative descriptors, so before a client comes only the listener is watched.
        pollfd fds[3] = {{listen_fd_, POLLIN, 0}, {client, POLLIN, 0}, {broker, POLLIN, 0}};
        if (poll(fds, 3, 50) <= 0) continue;
        if (fds[0].revents & POLLIN) {
            const int fd = accept(listen_fd_, nullptr, nullptr);
            if (client >= 0) close(client);
            if (broker >= 0) close(broker);
            client = fd;
            broker = connect_loopback(broker_port_);
            forwarded = 0;
            ++connections_;
            continue;
        }
        char buffer[4096];
        for (int side = 1; side <= 2; ++side) {
            if (!(fds[side].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            const int from = side == 1 ? client : broker, to = side == 1 ? broker : client;
            const ssize_t n = read(from, buffer, sizeof buffer);
            bool cut = n <= 0;
            if (!cut) {
                ssize_t pass = n;
                if (side == 1 && connections_ == 1 && forwarded + n >= cut_after_) {
                    // With cut_after_ 100, 80 bytes forwarded and 50 read, 20 still go through
                    // before the cut.
                    pass = cut_after_ - forwarded;
                    cut = true;
                }
                if (pass > 0 && write(to, buffer, static_cast<size_t>(pass)) != pass) cut = true;
                if (side == 1) forwarded += static_cast<int>(pass);
            }
            if (cut) {
                close(client);
                close(broker);
                client = broker = -1;
                break;
            }
        }
    }
    if (client >= 0) close(client);
    if (broker >= 0) close(broker);
}
