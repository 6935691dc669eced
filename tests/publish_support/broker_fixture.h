#pragma once
// A mosquitto broker of the test's own on a free loopback port, a subscriber that keeps every
// message it gets, and a proxy that cuts the first connection after some bytes.
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct mosquitto;

// The broker program, or "" when it is not installed.
std::string mosquitto_program();
int free_loopback_port();

class Broker {
public:
    // extra: configuration lines of the listener (TLS, passwords); persistent: messages and
    // sessions kept over a restart, in dir.
    Broker(std::string dir, std::string extra = "", bool persistent = false);
    ~Broker();
    bool start();
    void stop();
    int port() const { return port_; }

private:
    std::string dir_, extra_;
    bool persistent_;
    int port_;
    int pid_ = -1;
};

struct ReceivedMessage {
    std::string topic, payload;
    bool retain = false;
};

class Subscriber {
public:
    // A persistent session at QoS 2 on every topic, kept over the broker's restarts.
    Subscriber(int port, const std::string& id);
    ~Subscriber();
    bool wait_connected(int timeout_ms);
    // Waits until done() holds over the messages so far, or the timeout passes.
    bool wait_for(const std::function<bool(const std::vector<ReceivedMessage>&)>& done, int timeout_ms);
    std::vector<ReceivedMessage> messages();

private:
    static void on_connect(mosquitto*, void*, int, int);
    static void on_message(mosquitto*, void*, const struct mosquitto_message*);
    mosquitto* client_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<ReceivedMessage> messages_;
    bool connected_ = false;
};

// Passes bytes between a client and the broker; the first connection is cut once cut_after bytes
// have gone from the client to the broker.
class CuttingProxy {
public:
    CuttingProxy(int broker_port, int cut_after);
    ~CuttingProxy();
    int port() const { return port_; }
    int connections() const { return connections_; }

private:
    void serve();
    int broker_port_, cut_after_;
    int port_ = 0;
    int listen_fd_ = -1;
    std::atomic<bool> stop_{false};
    std::atomic<int> connections_{0};
    std::thread thread_;
};

// Runs a shell command line; true when it exits 0.
bool run_shell(const std::string& command);
