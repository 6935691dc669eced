/*
 * Runs one worker per configured bus and a single writer thread that passes their events to the
 * outputs. Events go through a bounded queue, so the outputs are called from one thread and in
 * queue order. workers_lock_ guards the list of workers, queue_lock_ the events and the writer's
 * end flag. request_stop only sets a flag, as does an output that fails; wait then joins the
 * workers first and the writer after them.
 */
#include "reader/reader_service.h"

#include <algorithm>

#include "platform/clock.h"
#include "reader/bus_worker.h"
#include "platform/wall_clock.h"

namespace {

// A writer slower than the buses holds them back here rather than fill the memory: a reading
// holds a whole readout result (over 300 kB).
constexpr std::size_t kMostQueued = 8;

}  // namespace

// output_failed_ takes its size from the member, because the move has emptied the parameter.
// Members are initialised in the order of their declaration, so outputs_ must be declared before
// output_failed_.
ReaderService::ReaderService(ReaderConfig config, std::vector<std::unique_ptr<ReaderOutput>> outputs,
                             ReaderHooks hooks)
    : config_(std::move(config)),
      outputs_(std::move(outputs)),
      output_failed_(outputs_.size(), false),
      hooks_(hooks),
      log_(hooks.log, hooks.log_context) {}

// Destroying a std::thread that is still joinable ends the program, so the threads are joined here
// even if the owner did not call wait.
ReaderService::~ReaderService() {
    request_stop();
    wait();
}

std::string ReaderService::now() const { return hooks_.wall_now ? hooks_.wall_now() : utc_now_iso8601(); }

void ReaderService::start_worker(const ReaderBus& bus) {
    workers_.push_back(std::make_unique<BusWorker>(*this, bus));
    workers_.back()->start();
}

void ReaderService::start() {
    // The writer runs before the first worker does, so the queue is being emptied from the start.
    writer_ = std::thread([this] { write_events(); });
    std::lock_guard<std::mutex> hold(workers_lock_);
    for (const ReaderBus& bus : config_.buses) start_worker(bus);
}

void ReaderService::reload(const ReaderConfig& config) {
    if (config.sqlite != config_.sqlite || config.json_lines != config_.json_lines) {
        log_.say(kLogWarning, "the store's files are taken at the start only: restart the service for the new ones");
    }
    std::lock_guard<std::mutex> hold(workers_lock_);
    for (auto& worker : workers_) {
        bool listed = false;
        for (const ReaderBus& bus : config.buses) {
            if (bus.name != worker->name()) continue;
            worker->replace(bus);
            listed = true;
        }
        if (!listed) {
            log_.say(kLogInfo, "bus " + worker->name() + ": no longer in the config; it ends after its pass");
            worker->retire();
        }
    }
    // New buses are found by comparing with the old list, so config_.buses may be replaced only
    // after this loop.
    for (const ReaderBus& bus : config.buses) {
        bool running = false;
        for (const ReaderBus& old : config_.buses) running = running || old.name == bus.name;
        if (!running) start_worker(bus);
    }
    config_.buses = config.buses;
    // To the outputs in the writer's order: what the buses queued before goes out as before.
    Event changed;
    changed.kind = Event::reloaded;
    // The event owns its own copy, since the writer may get to it after the caller's config is
    // gone.
    changed.config = std::make_shared<const ReaderConfig>(config);
    queue(std::move(changed));
    log_.say(kLogInfo, "the config and the inventories were read again: " + std::to_string(config.buses.size()) +
                           (config.buses.size() == 1 ? " bus" : " buses"));
}

void ReaderService::request_stop() { stop_ = true; }

// Looks for running workers again after each round of joins, until none is left. Only then is
// writer_done_ set, so the writer does not leave while a worker can still queue an event.
void ReaderService::wait() {
    // Joined outside the lock: a reload may come meanwhile and start another.
    for (;;) {
        std::vector<BusWorker*> running;
        {
            std::lock_guard<std::mutex> hold(workers_lock_);
            for (auto& worker : workers_) {
                if (worker->running()) running.push_back(worker.get());
            }
        }
        if (running.empty()) break;
        for (BusWorker* worker : running) worker->join();
    }
    {
        std::lock_guard<std::mutex> hold(queue_lock_);
        writer_done_ = true;
    }
    queue_changed_.notify_all();
    if (writer_.joinable()) writer_.join();
}

// Only running workers count, so the result is 0 when all have ended.
int64_t ReaderService::longest_silence_ms() const {
    const int64_t now = monotonic_ms();
    int64_t longest = 0;
    std::lock_guard<std::mutex> hold(workers_lock_);
    for (const auto& worker : workers_) {
        if (worker->running()) longest = std::max(longest, now - worker->last_beat_ms());
    }
    return longest;
}

std::string ReaderService::status() const {
    return std::to_string(config_.buses.size()) + (config_.buses.size() == 1 ? " bus, " : " buses, ") +
           std::to_string(passes_.load()) + " passes made";
}

// Blocks the caller while the queue is full. Producers and the writer wait on the same condition
// variable, so notify_all is needed: notify_one might wake only another producer.
void ReaderService::queue(Event event) {
    std::unique_lock<std::mutex> hold(queue_lock_);
    queue_changed_.wait(hold, [this] { return events_.size() < kMostQueued; });
    events_.push_back(std::move(event));
    hold.unlock();
    queue_changed_.notify_all();
}

void ReaderService::write_events() {
    for (;;) {
        Event event;
        {
            std::unique_lock<std::mutex> hold(queue_lock_);
            queue_changed_.wait(hold, [this] { return !events_.empty() || writer_done_; });
            // Empty here means that writer_done_ is set; events still queued at that point are
            // written out first.
            if (events_.empty()) break;
            event = std::move(events_.front());
            events_.pop_front();
        }
        queue_changed_.notify_all();
        for (std::size_t i = 0; i < outputs_.size(); ++i) {
            // An output that has failed gets no more events, while the others still receive this
            // one and those queued after it.
            if (output_failed_[i]) continue;
            std::string error;
            bool ok = true;
            switch (event.kind) {
                case Event::pass_started: ok = outputs_[i]->pass_started(event.pass, error); break;
                case Event::reading: ok = outputs_[i]->reading(event.meter, error); break;
                case Event::pass_ended: ok = outputs_[i]->pass_ended(event.pass, error); break;
                case Event::reloaded: outputs_[i]->reloaded(*event.config); break;
            }
            if (ok) continue;
            // Readings that cannot be kept are not read on.
            output_failed_[i] = true;
            // stop_ ends the service and failed_ makes main return 1.
            failed_ = true;
            stop_ = true;
            const std::string& bus = event.kind == Event::reading ? event.meter.bus : event.pass.bus;
            log_.say(kLogError, "bus " + bus + ": cannot write to " + outputs_[i]->name() + ": " + error + "; stopping");
        }
    }
    for (auto& output : outputs_) output->finish();
}
