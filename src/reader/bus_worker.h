#pragma once
// One bus of the service on its own thread: its line, its passes on its interval, each meter
// read by its recipe, and what it learnt of each meter for the next pass's prediction.
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "mbus/commands/executor_state.h"
#include "mbus/commissioning/bus_line.h"
#include "mbus/commissioning/line_health.h"
#include "reader/pass_plan.h"
#include "reader/reader_service.h"

class BusWorker {
public:
    BusWorker(ReaderService& service, ReaderBus bus);
    ~BusWorker();
    void start();
    void join();
    bool running() const { return thread_.joinable(); }
    // When the worker last showed it was not stuck: between exchanges and in its waits.
    int64_t last_beat_ms() const { return beat_ms_.load(); }
    const std::string& name() const { return bus_.name; }
    // Taken between passes.
    void replace(const ReaderBus& bus);
    void retire();  // ends after the pass under way

    // What one meter did last time, by its secondary address.
    struct Memory {
        std::vector<PlannedReadout> full, between;
        int64_t budget_used_ms = -1;  // when the recipe's full readouts were last made
        int late_passes = 0;          // passes in a row in which it answered only late
    };

private:
    void run();
    bool take_pending();
    bool open_line();
    void close_line();
    bool wait_for_line();
    bool wait_until(int64_t due_ms, bool watch_reload);
    void read_pass(int pass, int64_t late_ms);
    bool read_meter(int index, PassReport& report, HealthWatch& watch);
    bool read_recipe(const BusDevice& device, const std::vector<RecipeReadout>& readouts,
                     std::vector<PlannedReadout>& plans, MeterReading& r, HealthWatch& watch);
    void learn_answer_waits(LineHealth& health, HealthWatch& watch);
    void keep_answer_wait(BusDevice& device, int answered_ms, int wait_ms);
    std::vector<PlannedDevice> planned() const;
    int64_t predict() const;
    void say_plan(int64_t predicted) const;
    static SerialHandle reopen(void* context, SerialHandle port, int baud);

    ReaderService& service_;
    ReaderBus bus_;
    std::mutex pending_lock_;
    std::optional<ReaderBus> pending_;
    std::atomic<bool> retired_{false};
    std::atomic<bool> reload_waiting_{false};
    std::atomic<int64_t> beat_ms_{0};
    BusLine line_;
    std::unique_ptr<ExecutorState> state_ = std::make_unique<ExecutorState>();
    std::map<std::string, Memory> memory_;
    int64_t retry_ms_ = kFirstRetryMs;
    std::thread thread_;
};
