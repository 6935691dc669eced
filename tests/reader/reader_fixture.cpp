/*
 * Runs the reading service on simulated lines under virtual time. Sleeps through the platform
 * clock's hooks land in EventClock::sleep; once the expected number of threads has joined and
 * every member sleeps, time jumps to the earliest wake-up and due actions run. SimBuses serves the
 * open and log hooks: it finds a line by the bus's name, refuses opens or loses the line on
 * request, and passes bytes to the simulator. A simulated bus must be filled before reader_bus
 * lists its devices.
 */
#include "reader_fixture.h"

#include <cerrno>
#include <cstdio>

#include <gtest/gtest.h>

#include "serial/serial_port.h"

namespace {

// virtual_wall_now takes no context, so it finds the clock here; that allows one installed
// EventClock at a time.
EventClock* g_clock = nullptr;

// Takes a worker off the clock when its thread ends.
struct Member {
    EventClock* clock = nullptr;
    ~Member() {
        if (clock) clock->leave();
    }
};
thread_local Member t_member;

class CapturingOutput : public ReaderOutput {
public:
    explicit CapturingOutput(Captured& into) : into_(into) {}
    const char* name() const override { return "the test's output"; }
    bool pass_started(const PassReport& pass, std::string&) override {
        std::lock_guard<std::mutex> hold(into_.lock);
        into_.started.push_back(pass);
        return true;
    }
    bool reading(const MeterReading& r, std::string&) override {
        std::lock_guard<std::mutex> hold(into_.lock);
        // Copied field by field, with a result of its own, since the caller's reading is const. A
        // field added to MeterReading reaches the tests only if it is copied here too.
        MeterReading copy;
        copy.bus = r.bus;
        copy.pass = r.pass;
        copy.index = r.index;
        copy.device = r.device;
        copy.baud = r.baud;
        copy.read_at = r.read_at;
        copy.outcome = r.outcome;
        copy.failure = r.failure;
        copy.budgeted = r.budgeted;
        if (r.result) copy.result = std::make_unique<ReadoutResult>(*r.result);
        into_.readings.push_back(std::move(copy));
        return true;
    }
    bool pass_ended(const PassReport& pass, std::string&) override {
        std::lock_guard<std::mutex> hold(into_.lock);
        into_.ended.push_back(pass);
        return true;
    }

private:
    Captured& into_;
};

}  // namespace

EventClock::EventClock(int workers) : expected_(workers) {
    hooks_ = {now_hook, sleep_hook, this};
    g_clock = this;
    set_clock_hooks(&hooks_);
}

EventClock::~EventClock() {
    // The hooks live inside this object, so they are taken out before it goes.
    set_clock_hooks(nullptr);
    g_clock = nullptr;
}

int64_t EventClock::now() {
    std::lock_guard<std::mutex> hold(lock_);
    return now_;
}

void EventClock::at(int64_t at_ms, std::function<void()> action) {
    std::lock_guard<std::mutex> hold(lock_);
    actions_.emplace_back(at_ms, std::move(action));
}

int64_t EventClock::now_hook(void* context) { return static_cast<EventClock*>(context)->now(); }
void EventClock::sleep_hook(void* context, int ms) { static_cast<EventClock*>(context)->sleep(ms); }

// joined_ stays as it was, so an ended worker still counts towards expected_. The others may all
// be asleep already, waiting for this one alone, hence the try to advance.
void EventClock::leave() {
    std::lock_guard<std::mutex> hold(lock_);
    members_.erase(std::this_thread::get_id());
    advance_if_all_asleep();
}

void EventClock::sleep(int ms) {
    std::unique_lock<std::mutex> hold(lock_);
    const auto id = std::this_thread::get_id();
    // A thread joins with its first sleep; until expected_ threads have done so, time stands still
    // and the early ones wait.
    if (members_.find(id) == members_.end()) {
        ++joined_;
        t_member.clock = this;
    }
    const int64_t wake = now_ + (ms > 0 ? ms : 0);
    members_[id] = wake;
    advance_if_all_asleep();
    changed_.wait(hold, [&] { return now_ >= wake; });
    // Awake again: the -1 holds time still for everybody until this thread sleeps or leaves.
    members_[id] = -1;
}

void EventClock::advance_if_all_asleep() {
    if (joined_ < expected_ || members_.empty()) return;
    int64_t earliest = -1;
    for (const auto& [id, wake] : members_) {
        if (wake < 0) return;
        if (earliest < 0 || wake < earliest) earliest = wake;
    }
    // A member that is due but has not run yet keeps its old wake-up, which is not above now_, so
    // time cannot jump past it.
    if (earliest > now_) now_ = earliest;
    for (auto& [due, action] : actions_) {
        // Time moves in jumps, so an action due at 25000 runs at 25100 if that is the next
        // wake-up. It runs with lock_ held: calling now() or at() from it would deadlock.
        if (action && now_ >= due) {
            auto run = std::move(action);
            action = nullptr;
            run();
        }
    }
    changed_.notify_all();
}

std::unique_ptr<ReaderOutput> capturing_output(Captured& into) { return std::make_unique<CapturingOutput>(into); }

SimBus& SimBuses::add(const std::string& name) {
    std::lock_guard<std::mutex> hold(lines_lock_);
    // Each Line has its own allocation, so the returned SimBus stays in place while more buses are
    // added.
    auto line = std::make_unique<Line>();
    SimBus& bus = line->bus;
    sim_line_init(line->sim, bus, 2400);
    lines_[name] = std::move(line);
    return bus;
}

ReaderHooks SimBuses::hooks() {
    ReaderHooks hooks;
    hooks.wall_now = virtual_wall_now;
    hooks.open_line = open;
    hooks.open_context = this;
    hooks.log = say;
    hooks.log_context = this;
    return hooks;
}

struct LineHandle {
    SimBuses* buses;
    std::string name;
};

SerialHandle SimBuses::open(void* context, const ReaderBus& bus, int baud, std::string& error) {
    auto* self = static_cast<SimBuses*>(context);
    std::lock_guard<std::mutex> hold(self->lines_lock_);
    auto it = self->lines_.find(bus.name);
    if (it == self->lines_.end()) {
        error = "no such simulated bus";
        return nullptr;
    }
    int& refusals = self->refuse_opens[bus.name];
    if (refusals > 0) {
        --refusals;
        error = "No such file or directory";
        return nullptr;
    }
    it->second->sim.baud = baud;
    // Writes are counted from the latest open, so a loss asked for after 4 writes means 4 on one
    // connection.
    it->second->writes = 0;
    static const SerialLineOps ops = {write_op, read_op, nullptr};
    // The line's name rides along, for the loss the test asks for.
    self->handles_.push_back(std::make_unique<std::pair<SimBuses*, std::string>>(self, bus.name));
    auto* pair = self->handles_.back().get();
    return serial_attach(&ops, pair);
}

int SimBuses::write_op(void* context, const uint8_t* bytes, int count) {
    auto* pair = static_cast<std::pair<SimBuses*, std::string>*>(context);
    SimBuses* self = pair->first;
    Line* line = self->lines_[pair->second].get();
    auto lose = self->lose_after_writes.find(pair->second);
    // With 4 asked for, writes 1 to 4 pass and the fifth fails. The -1 then makes the loss happen
    // once, so the reopened line works.
    if (lose != self->lose_after_writes.end() && lose->second >= 0 && line->writes >= lose->second) {
        lose->second = -1;
        errno = ECONNRESET;
        return -1;
    }
    ++line->writes;
    return sim_line_ops()->write(&line->sim, bytes, count);
}

int SimBuses::read_op(void* context, uint8_t* buffer, int capacity) {
    auto* pair = static_cast<std::pair<SimBuses*, std::string>*>(context);
    Line* line = pair->first->lines_[pair->second].get();
    return sim_line_ops()->read(&line->sim, buffer, capacity);
}

void SimBuses::say(void* context, int priority, const std::string& text) {
    auto* self = static_cast<SimBuses*>(context);
    std::lock_guard<std::mutex> hold(self->log_lock);
    self->log.push_back("<" + std::to_string(priority) + ">" + text);
}

ReaderBus reader_bus(const std::string& name, const SimBus& bus, int64_t every_ms, TimingMode timing) {
    ReaderBus b;
    b.name = name;
    b.device = "sim:" + name;
    b.baud = 2400;
    b.settings.timing = timing;
    b.every_ms = every_ms;
    for (const SimDevice& d : bus.devices) {
        b.devices.push_back({sim_secondary_text(d), d.primary, d.baud, ""});
        // Recipes match devices by index, so each device gets one, here empty.
        b.recipes.push_back({});
    }
    return b;
}

std::string virtual_wall_now() {
    // Whole seconds on a fixed date: 7999 ms gives 00:00:07, and after 24 hours the times repeat.
    const int64_t seconds = g_clock ? g_clock->now() / 1000 : 0;
    char text[32];
    std::snprintf(text, sizeof text, "2027-01-01T%02d:%02d:%02dZ", static_cast<int>(seconds / 3600 % 24),
                  static_cast<int>(seconds / 60 % 60), static_cast<int>(seconds % 60));
    return text;
}
