#pragma once
// The reading service: one worker thread per bus, each on its own interval, handing its
// readouts and pass summaries to one writer thread that gives them to the outputs.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "reader/reader_config.h"
#include "reader/reader_log.h"
#include "reader/reader_output.h"
#include "serial/serial_port.h"

struct ReaderHooks {
    std::string (*wall_now)() = nullptr;  // UTC ISO 8601; nullptr: the system's clock
    // Opens the bus's line at baud; nullptr: serial_open_device. nullptr with error on failure.
    SerialHandle (*open_line)(void* context, const ReaderBus& bus, int baud, std::string& error) = nullptr;
    void* open_context = nullptr;
    LogSink log = nullptr;  // nullptr: stderr with priority prefixes
    void* log_context = nullptr;
};

// The waits before a lost line is tried again: doubling from the first, at most the last.
inline constexpr int64_t kFirstRetryMs = 1000;
inline constexpr int64_t kLongestRetryMs = 60 * 1000;

class BusWorker;

class ReaderService {
public:
    ReaderService(ReaderConfig config, std::vector<std::unique_ptr<ReaderOutput>> outputs, ReaderHooks hooks = {});
    ~ReaderService();
    ReaderService(const ReaderService&) = delete;
    ReaderService& operator=(const ReaderService&) = delete;

    void start();
    // The buses of the new config, each taken by its worker between two passes; a new bus
    // starts, a bus no longer listed ends after its pass. The outputs stay as they are.
    void reload(const ReaderConfig& config);
    // Every worker ends after the readout under way; the writer writes what is queued.
    void request_stop();
    bool stop_requested() const { return stop_.load(); }
    // Until every worker has ended and the writer has written everything.
    void wait();
    // An output failed: the service stopped because of it.
    bool failed() const { return failed_.load(); }
    // The longest any running worker has gone without a sign of life, ms: a line that hangs
    // a readout shows here, and the watchdog is not fed.
    int64_t longest_silence_ms() const;
    // One line for the service manager: the passes so far.
    std::string status() const;

    // For the workers.
    struct Event {
        enum Kind { pass_started, reading, pass_ended, reloaded } kind = reading;
        PassReport pass;
        MeterReading meter;
        std::shared_ptr<const ReaderConfig> config;  // reloaded
    };
    void queue(Event event);
    const ReaderLog& log() const { return log_; }
    const ReaderHooks& hooks() const { return hooks_; }
    std::string now() const;
    void count_pass() { ++passes_; }

private:
    void write_events();
    void start_worker(const ReaderBus& bus);

    ReaderConfig config_;
    std::vector<std::unique_ptr<ReaderOutput>> outputs_;
    std::vector<bool> output_failed_;
    ReaderHooks hooks_;
    ReaderLog log_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> failed_{false};
    std::atomic<int> passes_{0};

    mutable std::mutex workers_lock_;
    std::vector<std::unique_ptr<BusWorker>> workers_;

    std::mutex queue_lock_;
    std::condition_variable queue_changed_;
    std::deque<Event> events_;
    bool writer_done_ = false;  // no worker will queue more
    std::thread writer_;
};
