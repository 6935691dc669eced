#pragma once
// The reading service on simulated buses in-process, on one virtual clock that all its
// workers share: time moves on only when every worker sleeps, to the earliest wake-up, so a
// bus that waits on another would show it in the times.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "reader/reader_service.h"
#include "sim/sim.h"

class EventClock {
public:
    // workers: how many threads take part before time may move (later ones may join too).
    explicit EventClock(int workers);
    ~EventClock();
    EventClock(const EventClock&) = delete;
    EventClock& operator=(const EventClock&) = delete;

    int64_t now();
    // Called once, under the clock, when time first reaches at_ms.
    void at(int64_t at_ms, std::function<void()> action);

    void leave();  // the calling thread takes no more part (at its end)

private:
    static int64_t now_hook(void* context);
    static void sleep_hook(void* context, int ms);
    void sleep(int ms);
    void advance_if_all_asleep();

    ClockHooks hooks_;
    std::mutex lock_;
    std::condition_variable changed_;
    int64_t now_ = 0;
    int expected_;
    int joined_ = 0;
    std::map<std::thread::id, int64_t> members_;  // each taking part, its wake-up or -1 awake
    std::vector<std::pair<int64_t, std::function<void()>>> actions_;
};

// What the outputs were given, kept for the test.
struct Captured {
    std::mutex lock;
    std::vector<PassReport> started, ended;
    std::vector<MeterReading> readings;
};
std::unique_ptr<ReaderOutput> capturing_output(Captured& into);

// Buses of the simulator behind the service's open_line hook, by the bus's name.
class SimBuses {
public:
    SimBus& add(const std::string& name);
    ReaderHooks hooks();
    std::vector<std::string> log;  // the service's lines, "<4>bus ..."
    std::mutex log_lock;
    std::map<std::string, int> refuse_opens;  // a bus's next opens that fail
    std::map<std::string, int> lose_after_writes;  // the line is lost after this many writes

private:
    struct Line {
        SimBus bus;
        SimLine sim;
        int writes = 0;
    };
    static SerialHandle open(void* context, const ReaderBus& bus, int baud, std::string& error);
    static int write_op(void* context, const uint8_t* bytes, int count);
    static int read_op(void* context, uint8_t* buffer, int capacity);
    static void say(void* context, int priority, const std::string& text);
    std::map<std::string, std::unique_ptr<Line>> lines_;
    std::vector<std::unique_ptr<std::pair<SimBuses*, std::string>>> handles_;
    std::mutex lines_lock_;
};

// A bus of the config over the devices of a simulated bus (every one, by primary address).
ReaderBus reader_bus(const std::string& name, const SimBus& bus, int64_t every_ms,
                     TimingMode timing = TimingMode::fast);
// The wall time from the virtual clock, for the readings.
std::string virtual_wall_now();
