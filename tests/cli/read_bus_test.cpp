// tarvo-cli read-bus on the in-process demo bus and a virtual clock: passes with a device
// that falls silent, the interval rule, a stop between devices and inside a readout, and the
// database read back by history.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

#include "cli/health_command.h"
#include "cli/history_command.h"
#include "cli/interrupt.h"
#include "cli/read_bus_command.h"
#include "cli/read_command.h"
#include "platform/debug.h"
#include "sim/sim.h"
#include "test_support.h"

#ifdef TARVO_HAVE_SQLITE
#include <sqlite3.h>

#include "sqlite_count.h"
#endif

namespace {

using Json = nlohmann::json;

// A clock whose sleeps advance the time at once and fire the events that fall due.
class EventClock {
public:
    // Makes this clock the process's clock: the hooks get a pointer to this object, and wall_now,
    // which takes no context, finds it through current(). The clock built last is the one in
    // force, so a DemoBusRun made while another is alive takes over, and the earlier one should
    // not be run after that.
    EventClock() {
        current() = this;
        hooks_.now_ms = [](void* c) { return static_cast<EventClock*>(c)->now; };
        hooks_.sleep_ms = [](void* c, int ms) { static_cast<EventClock*>(c)->advance(ms); };
        hooks_.context = this;
        set_clock_hooks(&hooks_);
    }
    ~EventClock() {
        // Takes the hooks out while hooks_ and events_ still exist. Nothing is restored: an
        // earlier clock that is still alive stays detached afterwards.
        set_clock_hooks(nullptr);
        current() = nullptr;
    }
    // Events are kept by due time in a multimap, so two events for the same millisecond both stay
    // and fire in the order they were added.
    void at(int64_t ms, std::function<void()> event) { events_.emplace(ms, std::move(event)); }
    void advance(int ms) {
        // The whole sleep is added before any event fires, so an event sees the time at the end of
        // the sleep, not its own due time. A zero or negative sleep leaves the time alone but
        // still fires what is due.
        now += ms > 0 ? ms : 0;
        while (!events_.empty() && events_.begin()->first <= now) {
            // Copied and erased before the call, so that an event may itself add events through
            // at() without disturbing the entry being run.
            auto event = events_.begin()->second;
            events_.erase(events_.begin());
            event();
        }
    }
    // "2026-01-02T00:00:00Z" plus the clock's seconds.
    static std::string wall_now() {
        // The date is fixed and the hours wrap at 24. With now = 900000, s is 900 and the text
        // reads 00:15:00; at 25 hours it would read 01:00:00 on the same date.
        const int64_t s = current()->now / 1000;
        char text[32];
        std::snprintf(text, sizeof text, "2026-01-02T%02d:%02d:%02dZ", static_cast<int>(s / 3600 % 24),
                      static_cast<int>(s / 60 % 60), static_cast<int>(s % 60));
        return text;
    }
    static EventClock*& current() {
        static EventClock* clock = nullptr;
        return clock;
    }
    int64_t now = 0;

private:
    ClockHooks hooks_{};
    std::multimap<int64_t, std::function<void()>> events_;
};

// Raises SIGTERM when the exchange log shows a line that holds the text, once.
struct SignalOnLog {
    std::string text;
    bool raised = false;
    static void sink(void* context, const char* line) {
        auto& self = *static_cast<SignalOnLog*>(context);
        // The empty text is ruled out first because find("") matches any line; a run that sets no
        // text would otherwise be stopped by its first log line.
        if (!self.raised && !self.text.empty() && std::string(line).find(self.text) != std::string::npos) {
            // Set before the signal is raised, so that a log line written in the course of
            // handling it cannot raise a second one.
            self.raised = true;
            std::raise(SIGTERM);
        }
    }
};

// Opening again costs the simulated line nothing: the same handle comes back and only the rate
// changes, which is how a run reaches a device listed at another rate. The context must be the
// SimLine behind the handle.
SerialHandle sim_reopen(void* context, SerialHandle port, int baud) {
    static_cast<SimLine*>(context)->baud = baud;
    return port;
}

// One demo bus with its line, clock, log sink and captured output. The members point at one
// another (the line at the bus, the handle at the line, the log at signal, the hooks at clock), so
// an object must stay where it was built and not be copied. The clock comes first so that it is in
// place before the bus and goes last.
struct DemoBusRun {
    EventClock clock;
    SimBus bus;
    SimLine line;
    SerialHandle handle = nullptr;
    SignalOnLog signal;
    bool progress = false;
    std::string out, err;
    // How the run opens its line again; the simulated line's own by default.
    SerialHandle (*reopen)(void*, SerialHandle, int) = sim_reopen;
    // Null means the object's own line, which is the context sim_reopen expects. A test that sets
    // its own reopen sets this with it.
    void* reopen_context = nullptr;

    DemoBusRun() {
        debug_set_enabled(false);
        sim_demo_bus(bus, 2400);
        sim_line_init(line, bus, 2400);
        handle = serial_attach(sim_line_ops(), &line);
        sim_set_log(bus, SignalOnLog::sink, &signal);
    }
    ~DemoBusRun() {
        // Closed in the destructor's body, while the line behind the handle still exists. A test
        // that swaps the line has to store the new handle in this member, or the wrong one is
        // closed here.
        serial_close(handle);
        // A stop raised here must not reach the tests that run after it in this process.
        install_interrupt_handler("");
        remove_interrupt_handler();
    }
    // The demo devices by primary address, as an inventory gives them.
    std::vector<BusDevice> devices() const {
        std::vector<BusDevice> list;
        // The rate and address are copied at the time of the call. A device changed before the
        // call is listed as it now is and can be read; one changed afterwards is still asked at
        // the old rate and stays silent, which is how the tests mute a meter between two passes.
        for (const SimDevice& d : bus.devices) list.push_back({sim_secondary_text(d), d.primary, d.baud, d.name});
        return list;
    }
    // Does one read-bus run and keeps its text in out and err, replacing that of an earlier run.
    // With an output of the caller's own, the readings go there and out stays empty.
    int run(const ReadBusOptions& options, std::vector<BusDevice> list, std::ostream* output = nullptr) {
        ReadBusRun run;
        run.line = {handle, 2400, {}, reopen, reopen_context ? reopen_context : &line};
        run.port_name = "sim";
        run.devices = std::move(list);
        run.wall_now = EventClock::wall_now;
        run.stop = interrupt_stop_token();
        run.progress = progress;
        // Must be in place before the run starts: the tests raise SIGTERM in this very process,
        // and without a handler the signal's default action would end all of it.
        install_interrupt_handler("", true);
        std::ostringstream o, e;
        int status = read_bus_on(run, options, output ? *output : o, e);
        remove_interrupt_handler();
        out = o.str();
        err = e.str();
        return status;
    }
    int run(const ReadBusOptions& options) { return run(options, devices()); }
};

std::vector<Json> json_lines(const std::string& text) {
    std::vector<Json> lines;
    std::istringstream in(text);
    // Json::parse throws on a line that is not a whole document, an empty one included, so stray
    // text in the output fails the test here. The newline after the last document gives no extra
    // entry.
    for (std::string line; std::getline(in, line);) lines.push_back(Json::parse(line));
    return lines;
}

// Options for a run of count passes. An empty interval with count 0 gives a single pass; an
// interval with count 0 goes on after the first pass until something stops it.
ReadBusOptions every(const char* interval, int count, BusOutput output = BusOutput::json_lines,
                     const std::string& sqlite = "") {
    ReadBusOptions options;
    options.every = interval;
    options.count = count;
    options.output = output;
    options.sqlite = sqlite;
    return options;
}

TEST(ReadBusTest, TwoPassesWithADeviceSilentInTheSecond) {
    DemoBusRun demo;
    SimDevice* silent = sim_find_device(demo.bus, "water-meter");
    ASSERT_NE(silent, nullptr);
    demo.clock.at(10 * 60 * 1000, [&] { silent->baud = 9600; });  // between the passes
    // One silent device is enough for status 1, although the other nine readouts succeed.
    EXPECT_EQ(demo.run(every("15m", 2)), 1);

    const std::vector<Json> lines = json_lines(demo.out);
    ASSERT_EQ(lines.size(), 10u) << demo.out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const Json& line = lines[i];
        // The water meter in the second pass is the one line that may fail. Each check below is
        // written against this flag, so the other nine lines are held to success at the same time.
        const bool is_silent = line["secondary"] == "48801166-QQW-33-7" && line["pass"] == 2;
        EXPECT_EQ(line["format"], 1);
        EXPECT_EQ(line["pass"], i < 5 ? 1 : 2);
        EXPECT_EQ(line["outcome"]["complete"], !is_silent) << line.dump();
        EXPECT_EQ(line["telegrams"].empty(), is_silent) << line.dump();
        EXPECT_EQ(line["outcome"]["error"], is_silent ? Json("no answer") : Json()) << line.dump();
        EXPECT_EQ(line["primary"], line["secondary"] == "45712309-QQX-20-4" ? Json(3) : line["primary"]);
    }
    // Index 2 is the third device of the first pass, the heat meter, whose readout takes two
    // telegrams.
    EXPECT_EQ(lines[2]["note"], "heat-meter");
    EXPECT_EQ(lines[2]["telegrams"].size(), 2u);
    // Index 5 opens the second pass. It starts 15 minutes after the first one started, at 900 s,
    // not 15 minutes after it ended.
    EXPECT_EQ(lines[5]["read_at"], "2026-01-02T00:15:00Z") << "the second pass starts on the interval";
    EXPECT_NE(demo.err.find("pass 2: 4 of 5 devices read"), std::string::npos) << demo.err;
}

TEST(ReadBusTest, DevicesAreReadAtTheirOwnRateAndByPrimaryOnlyWhereItIsUnique) {
    DemoBusRun demo;
    // Changed before devices() is called, so the list carries 9600 and the run has to change the
    // line's rate to reach this meter.
    sim_find_device(demo.bus, "gas-meter")->baud = 9600;
    sim_find_device(demo.bus, "water-meter")->primary = 1;  // shares 1 with the temperature converter
    std::vector<BusDevice> list = demo.devices();
    // Works on the list after both changes. Two entries with primary address 1 would answer at
    // once, so both must be left without a primary address; the checks below see that as a null in
    // the JSON.
    choose_addressing(list);
    EXPECT_EQ(demo.run(every("", 0), list), 0) << demo.err;
    const std::vector<Json> lines = json_lines(demo.out);
    ASSERT_EQ(lines.size(), 5u);
    std::map<std::string, Json> by_device;
    for (const Json& line : lines) by_device[line["secondary"]] = line;
    EXPECT_EQ(by_device["7b041520-QQG-5-3"]["baud"], 9600);
    EXPECT_EQ(by_device["7b041520-QQG-5-3"]["outcome"]["complete"], true);
    EXPECT_EQ(by_device["48801166-QQW-33-7"]["primary"], Json()) << "read by secondary selection";
    EXPECT_EQ(by_device["21040117-PLM-30-0"]["primary"], Json());
    EXPECT_EQ(by_device["48801166-QQW-33-7"]["outcome"]["complete"], true);
    EXPECT_EQ(by_device["45712309-QQX-20-4"]["primary"], 3);
}

// Each pass starts one interval after the one before; a pass that outlasts the interval is
// followed at once, and the run says so.
TEST(ReadBusTest, EachPassStartsOnTheIntervalOrAtOnceAfterASlowOne) {
    struct Case {
        const char* interval;
        bool slow;  // a pass over the demo bus at 2400 bit/s takes some seconds
    };
    int64_t one_pass_ms = 0;
    {
        DemoBusRun demo;
        demo.run(every("", 0));
        // The clock starts at 0 and moves only by sleeps, so its reading after a single pass is
        // the length of that pass. The block ends this run before the next ones install their own
        // clocks.
        one_pass_ms = demo.clock.now;
    }
    // Guards the table below: if the simulated bus became faster than this, the 10s case would no
    // longer be a slow one and its checks would fail for the wrong reason.
    ASSERT_GT(one_pass_ms, 10000) << "the slow case below needs a pass longer than 10 s";
    for (const Case& c : {Case{"1m", false}, Case{"10s", true}}) {
        SCOPED_TRACE(c.interval);
        DemoBusRun demo;
        EXPECT_EQ(demo.run(every(c.interval, 3)), 0) << demo.err;
        const std::vector<Json> lines = json_lines(demo.out);
        ASSERT_EQ(lines.size(), 15u);
        for (int pass = 2; pass <= 3; ++pass) {
            const std::string said = "longer than the interval: pass " + std::to_string(pass) + " starts at once";
            EXPECT_EQ(demo.err.find(said) != std::string::npos, c.slow) << demo.err;
            const std::string& first_read = lines[static_cast<std::size_t>(5 * (pass - 1))]["read_at"];
            if (!c.slow) {
                // The starts lie at 60 s and 120 s exactly. Waiting a full interval after the end
                // of each pass would shift them by the length of the passes.
                EXPECT_EQ(first_read, pass == 2 ? "2026-01-02T00:01:00Z" : "2026-01-02T00:02:00Z");
            }
        }
        if (c.slow) {
            const std::size_t at = demo.err.find("pass 1 took ");
            ASSERT_NE(at, std::string::npos) << demo.err;
            // 12 is the length of "pass 1 took "; stoi then reads the number and stops at the
            // first character that is not a digit.
            EXPECT_GT(std::stoi(demo.err.substr(at + 12)), 0) << demo.err;
            // No wait for a later tick: three passes back to back.
            EXPECT_GE(demo.clock.now, 3 * one_pass_ms);
            // As an example, take a pass of 12 s and an interval of 10 s. Back to back the run
            // ends at 36 s; waiting for the next multiple of 10 s would start the passes at 0, 20
            // and 40 s and end at 52 s, outside this bound.
            EXPECT_LT(demo.clock.now, 3 * one_pass_ms + 1000);
        }
    }
}

// On a terminal each device is shown while it is read; the line is gone before anything else
// is written.
TEST(ReadBusTest, ATerminalShowsTheDeviceBeingRead) {
    DemoBusRun demo;
    demo.progress = true;
    EXPECT_EQ(demo.run(every("", 0, BusOutput::text)), 0);
    // "\r\033[K" returns to the start of the line and clears it, so each device overwrites the one
    // before, even where the new text is shorter.
    EXPECT_NE(demo.err.find("\r\033[Kpass 1, device 3 of 5: 45712309-QQX-20-4 at 2400 bit/s"), std::string::npos)
        << demo.err;
    // The clearing sequence must come straight after the last progress text, with no newline
    // between, or remains of it would stand in front of the summary.
    EXPECT_NE(demo.err.find("bit/s\r\033[Ktarvo-cli: pass 1: 5 of 5 devices read\n"), std::string::npos) << demo.err;
    DemoBusRun plain;
    plain.run(every("", 0, BusOutput::text));
    // Compared as a whole, which shows that without progress no escape sequence reaches the error
    // stream.
    EXPECT_EQ(plain.err, "tarvo-cli: pass 1: 5 of 5 devices read\n");
}

// An output that takes nothing more (a full disk) ends the run, as a database that refuses a
// readout does: not one reading lost in silence.
TEST(ReadBusTest, AnOutputThatFailsStopsTheRun) {
    // A stream buffer with no space of its own, so each character goes to overflow, and its eof
    // puts the ostream into a failed state as a full disk would.
    struct Refusing : std::streambuf {
        int_type overflow(int_type) override { return traits_type::eof(); }
    };
    for (BusOutput output : {BusOutput::text, BusOutput::json_lines, BusOutput::csv}) {
        SCOPED_TRACE(static_cast<int>(output));
        DemoBusRun demo;
        Refusing refusing;
        std::ostream out(&refusing);
        EXPECT_EQ(demo.run(every("15m", 2, output), demo.devices(), &out), 1);
        EXPECT_NE(demo.err.find("tarvo-cli: the readings cannot be written to the output"), std::string::npos)
            << demo.err;
        // The first device was asked, but its readout could not be written, so it counts neither
        // as read nor as not tried: 5 - 1 leaves 4.
        EXPECT_NE(demo.err.find("pass 1: 0 of 5 devices read, 4 not tried"), std::string::npos) << demo.err;
        EXPECT_EQ(demo.err.find("pass 2"), std::string::npos) << demo.err;
    }
}

// A stop while the run waits for its next pass ends it there, not at the next pass.
TEST(ReadBusTest, AStopWhileWaitingEndsTheRunAtOnce) {
    DemoBusRun demo;
    // Five minutes falls into the wait, after the first pass has ended and before the second is
    // due at 15 minutes.
    demo.clock.at(5 * 60 * 1000, [] { std::raise(SIGTERM); });
    demo.run(every("15m", 0));
    EXPECT_EQ(json_lines(demo.out).size(), 5u);
    // The bound holds only if the wait sleeps in slices shorter than a second. One sleep to the
    // next pass would put the clock at 15 minutes before the event fires at all.
    EXPECT_LT(demo.clock.now, 5 * 60 * 1000 + 1000) << "the wait went on after the stop";
}

// The line drops while the third device is read: that device's line says so and the pass
// ends there instead of failing every other device. A single pass ends the run; a logger's
// --every opens the line again at the next pass and says so.
TEST(ReadBusTest, ALostLineEndsThePassAndTheRunUnlessTheRunGoesOnEvery) {
#ifdef _WIN32
    GTEST_SKIP() << "no error of the Windows line is known to mean a lost line yet";
#endif
    // Passes the first drop_after writes to the simulated line and fails from then on. The counter
    // never goes back, so the line stays lost for reads and writes until it is replaced by a new
    // handle.
    struct DroppingSim {
        SimLine* sim;
        int writes = 0;
        int drop_after = 0;
        static int write(void* c, const uint8_t* bytes, int count) {
            auto* self = static_cast<DroppingSim*>(c);
            // With drop_after 4, writes 1 to 4 go through and the fifth, the first to the third
            // device, fails. It is counted before the test so that reads fail from the same
            // moment.
            if (++self->writes > self->drop_after) {
                // errno carries the cause along with the -1, so that the failure can be told from
                // a device that merely does not answer.
                errno = ECONNRESET;
                return -1;
            }
            return sim_line_ops()->write(self->sim, bytes, count);
        }
        static int read(void* c, uint8_t* buffer, int capacity) {
            auto* self = static_cast<DroppingSim*>(c);
            if (self->writes > self->drop_after) {
                errno = ENOTCONN;
                return -1;
            }
            return sim_line_ops()->read(self->sim, buffer, capacity);
        }
    };
    for (bool logger : {false, true}) {
        SCOPED_TRACE(logger ? "--every" : "one pass");
        DemoBusRun demo;
        DroppingSim dropping{&demo.line, 0, 4};  // SND_NKE and REQ_UD2 for each of the first two
        static constexpr SerialLineOps kOps = {DroppingSim::write, DroppingSim::read, nullptr};
        // The handle from the constructor is closed before the member is overwritten, since the
        // destructor closes only the one it finds there.
        serial_close(demo.handle);
        demo.handle = serial_attach(&kOps, &dropping);
        // Plugged in again: the next open is a sound line.
        demo.reopen_context = &demo;
        // Takes over the old port and closes it, then attaches the plain simulated line. The new
        // handle is stored in the DemoBusRun as well as returned, so that its destructor closes
        // this one and not the one already closed.
        demo.reopen = [](void* context, SerialHandle port, int) {
            auto& d = *static_cast<DemoBusRun*>(context);
            serial_close(port);
            d.handle = serial_attach(sim_line_ops(), &d.line);
            return d.handle;
        };
        ReadBusOptions options = logger ? every("15m", 3) : ReadBusOptions{};
        options.output = BusOutput::json_lines;
        EXPECT_EQ(demo.run(options, demo.devices()), 1);
        const std::vector<Json> lines = json_lines(demo.out);
        // The broken pass writes three lines: two good readouts and the lost one. The logger adds
        // two full passes, 3 + 5 + 5 = 13.
        ASSERT_EQ(lines.size(), logger ? 13u : 3u) << demo.out;
        EXPECT_EQ(lines[2]["outcome"]["error"], "line lost");
        if (!logger) {
            EXPECT_NE(demo.err.find("pass 1: 2 of 5 devices read, 2 not tried; the line was lost, stopping"),
                      std::string::npos)
                << demo.err;
            EXPECT_EQ(demo.err.find("pass 2"), std::string::npos) << demo.err;
            continue;
        }
        EXPECT_NE(demo.err.find("pass 1: 2 of 5 devices read, 2 not tried; the line was lost: it is opened again at "
                                "the next pass\n"),
                  std::string::npos)
            << demo.err;
        EXPECT_NE(demo.err.find("tarvo-cli: pass 2: the line lost in the pass before is open again\n"), std::string::npos)
            << demo.err;
        EXPECT_NE(demo.err.find("pass 2: 5 of 5 devices read\n"), std::string::npos) << demo.err;
        EXPECT_NE(demo.err.find("pass 3: 5 of 5 devices read\n"), std::string::npos) << demo.err;
    }
}

#ifdef TARVO_HAVE_SQLITE

// The database's numbers, read as another program would.
struct Database {
    std::string path;
    explicit Database(std::string file) : path(std::move(file)) {}
    int64_t count(const char* sql) const { return sqlite_count(path, sql); }
};

// The same name is used again from one case to the next, and the row counts are exact, so they
// rely on make_scratch_dir giving a folder that does not still hold the earlier file.
std::string scratch_db(const char* name) { return make_scratch_dir("read-bus") + "/" + name; }

TEST(ReadBusTest, TwoPassesIntoTheDatabase) {
    DemoBusRun demo;
    SimDevice* silent = sim_find_device(demo.bus, "water-meter");
    demo.clock.at(10 * 60 * 1000, [&] { silent->baud = 9600; });
    const std::string path = scratch_db("readings.db");
    EXPECT_EQ(demo.run(every("15m", 2, BusOutput::sqlite, path)), 1);
    Database db(path);
    EXPECT_EQ(db.count("SELECT count(*) FROM passes WHERE ended_at IS NOT NULL"), 2);
    // A failed readout takes a row too, so two passes over five devices give 10 rows, of which 9
    // are ok.
    EXPECT_EQ(db.count("SELECT count(*) FROM readouts"), 10);
    EXPECT_EQ(db.count("SELECT count(*) FROM readouts WHERE outcome = 'no answer' AND pass = 2 AND "
                       "secondary = '48801166-QQW-33-7'"),
              1);
    EXPECT_EQ(db.count("SELECT count(*) FROM readouts WHERE outcome = 'ok'"), 9);
    // The records of the five devices in bus order, 38 together; the heat meter's 18 come from its
    // two telegrams. Limited to pass 1, because the silent meter adds no records in pass 2.
    EXPECT_EQ(db.count("SELECT count(*) FROM records r JOIN readouts o ON r.readout = o.id WHERE o.pass = 1"),
              7 + 5 + 18 + 6 + 2);
    EXPECT_EQ(db.count("SELECT count(*) FROM readouts WHERE note = 'heat-meter' AND primary_address = 3"), 2);
    EXPECT_NE(demo.err.find("pass 2, device 4 of 5 (48801166-QQW-33-7): no answer"), std::string::npos) << demo.err;
}

// A meter that stops answering leaves a row with its outcome where its readings would be, in
// the database's history and in the CSV, so that the gap shows.
TEST(ReadBusTest, AFailedReadoutIsARowOfItsOwn) {
    const std::string path = scratch_db("gap.db");
    DemoBusRun demo;
    SimDevice* silent = sim_find_device(demo.bus, "water-meter");
    demo.clock.at(10 * 60 * 1000, [&] { silent->baud = 9600; });
    EXPECT_EQ(demo.run(every("15m", 2, BusOutput::sqlite, path)), 1);

    struct Case {
        const char* what;
        std::string meter;
        bool failed, csv;
        std::vector<std::string> lines_with;  // in order
        int lines;                            // after the heading
    };
    const std::string gap = "48801166-QQW-33-7     not read: no answer";
    const Case kCases[] = {
        {"the meter's history", "48801166-QQW-33-7", false, false, {"48801166-QQW-33-7", gap}, 0},
        {"its number alone", "48801166", false, false, {gap}, 0},
        {"--failed", "", true, false, {gap}, 1},
        {"--failed as CSV", "", true, true, {",48801166-QQW-33-7" + std::string(12, ',') + "no answer\r"}, 1},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        HistoryOptions history;
        history.file = path;
        history.meter = c.meter;
        history.failed = c.failed;
        history.csv = c.csv;
        std::ostringstream out, err;
        ASSERT_EQ(run_history(history, out, err), 0) << err.str();
        std::size_t at = 0;
        for (const std::string& part : c.lines_with) {
            // Each search starts where the part before was found, which checks the order. After a
            // missing part the position is npos, and the parts after it are reported as missing
            // too.
            at = out.str().find(part, at);
            EXPECT_NE(at, std::string::npos) << part << " in\n" << out.str();
        }
        const std::string text = out.str();
        // 0 means that the number of lines is not checked; otherwise the heading adds one to it.
        if (c.lines > 0) {
            EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), c.lines + 1) << text;
        }
    }

    DemoBusRun csv;
    SimDevice* mute = sim_find_device(csv.bus, "water-meter");
    csv.clock.at(10 * 60 * 1000, [&] { mute->baud = 9600; });
    EXPECT_EQ(csv.run(every("15m", 2, BusOutput::csv, "")), 1);
    std::istringstream rows(csv.out);
    std::string line;
    std::getline(rows, line);
    // Rows end in "\r\n" and getline takes off only the "\n", so the "\r" is cut here before the
    // fields are split.
    const std::size_t columns = csv_fields(line.substr(0, line.size() - 1)).size();
    EXPECT_EQ(line.substr(line.size() - 9), ",outcome\r");
    int failed_rows = 0;
    while (std::getline(rows, line)) {
        std::vector<std::string> f = csv_fields(line.substr(0, line.size() - 1));
        // A failed row must be as wide as the heading, or the fixed column numbers used below
        // would point at other fields.
        ASSERT_EQ(f.size(), columns) << line;
        if (f.back() == "ok") continue;
        ++failed_rows;
        EXPECT_EQ(f[1], "48801166-QQW-33-7");
        EXPECT_EQ(f.back(), "no answer");
        EXPECT_EQ(f[9], "") << "no value";
    }
    EXPECT_EQ(failed_rows, 1);
}

// The counters that read-bus stored, judged: the meter that went silent is blamed, the others
// are not; an older file without counters says so.
TEST(ReadBusTest, HealthNamesTheDeviceThatWentSilentFromTheStoredCounters) {
    DemoBusRun demo;
    SimDevice* silent = sim_find_device(demo.bus, "water-meter");
    demo.clock.at(10 * 60 * 1000, [&] { silent->baud = 9600; });
    const std::string path = scratch_db("health.db");
    demo.run(every("15m", 2, BusOutput::sqlite, path));

    std::ostringstream out, err;
    HealthOptions options;
    options.file = path;
    // Status 1 because one device is judged failing; asked about a healthy meter alone, the same
    // file gives 0 further down.
    EXPECT_EQ(run_health(options, out, err), 1) << err.str();
    const std::string first_line = out.str().substr(0, out.str().find('\n'));
    // rfind with position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(first_line.rfind("bus ", 0), 0u) << "the bus by its port: " << out.str();
    EXPECT_NE(first_line.find(": ok:"), std::string::npos) << out.str();
    // The meter answered in the first pass and not in the second, which the report puts at 50 %.
    EXPECT_NE(out.str().find("48801166-QQW-33-7 at primary 4, 2400 bit/s: device failing: it loses 50 %"),
              std::string::npos)
        << out.str();
    auto count_of = [](const std::string& text, const std::string& part) {
        int n = 0;
        for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
        return n;
    };
    EXPECT_EQ(count_of(out.str(), ": ok: answers as it should"), 4) << out.str();
    EXPECT_EQ(count_of(out.str(), "device failing"), 1) << out.str();

    // The meter by its whole address, or by its number alone as history takes it.
    for (const char* meter : {"45712309-QQX-20-4", "45712309"}) {
        SCOPED_TRACE(meter);
        std::ostringstream json, json_err;
        options.json = true;
        // The same options object is used on, so json stays set for the unknown meter below until
        // the options are replaced as a whole.
        options.meter = meter;
        EXPECT_EQ(run_health(options, json, json_err), 0) << "that device is well: " << json_err.str();
        const Json doc = Json::parse(json.str());
        EXPECT_EQ(doc["type"], "tarvo-line-health");
        EXPECT_EQ(doc["passes"], 2);
        ASSERT_EQ(doc["buses"].size(), 1u);
        EXPECT_EQ(doc["buses"][0]["passes"], 2);
        const Json& devices = doc["buses"][0]["devices"];
        ASSERT_EQ(devices.size(), 1u);
        EXPECT_EQ(devices[0]["secondary"], "45712309-QQX-20-4");
        EXPECT_EQ(devices[0]["verdict"], "ok");
        EXPECT_EQ(devices[0]["counters"]["silent"], 0);
        EXPECT_GT(devices[0]["counters"]["answers"].get<int>(), 0);
    }
    std::ostringstream unknown, unknown_err;
    options.meter = "99999999";
    EXPECT_EQ(run_health(options, unknown, unknown_err), 2);
    EXPECT_EQ(unknown_err.str(), "tarvo-cli: no meter numbered 99999999 in the file\n");

    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    // Without this table the file looks like one written before the counters were stored, while
    // its passes and readouts are still there.
    ASSERT_EQ(sqlite3_exec(db, "DROP TABLE health", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    std::ostringstream none, none_err;
    options = HealthOptions{};
    options.file = path;
    EXPECT_EQ(run_health(options, none, none_err), 1);
    EXPECT_NE(none_err.str().find("no pass with the line's counters"), std::string::npos) << none_err.str();
}

// SIGTERM ends the run once the readout under way is written: between two devices, and while
// the heat meter's second telegram is still to come.
TEST(ReadBusTest, SigtermLeavesOnlyWholeReadouts) {
    struct Case {
        const char* name;
        const char* log_text;  // SIGTERM when the exchange log shows it
        int readouts;          // written before the end
    };
    const Case cases[] = {
        {"between devices", "answer  68", 1},             // the first device's answer
        {"inside a readout", "(REQ_UD2 FCB 1 to 3", 3},  // the heat meter's first telegram
    };
    for (const Case& c : cases) {
        for (BusOutput output : {BusOutput::json_lines, BusOutput::sqlite}) {
            SCOPED_TRACE(std::string(c.name) + (output == BusOutput::sqlite ? " sqlite" : " json"));
            DemoBusRun demo;
            demo.signal.text = c.log_text;
            const std::string path = scratch_db("stopped.db");
            demo.run(every("15m", 3, output, path));
            // Checked before the counts: if the log text never matched, no signal was sent and the
            // wrong number of readouts would say nothing about stopping.
            ASSERT_TRUE(demo.signal.raised) << "the log never showed " << c.log_text;
            const std::string summary = "pass 1: " + std::to_string(c.readouts) + " of 5 devices read, " +
                                        std::to_string(5 - c.readouts) + " not tried\n";
            EXPECT_NE(demo.err.find(summary), std::string::npos) << demo.err;
            if (output == BusOutput::json_lines) {
                const std::vector<Json> lines = json_lines(demo.out);
                ASSERT_EQ(lines.size(), static_cast<std::size_t>(c.readouts)) << demo.out;
                for (const Json& line : lines) EXPECT_EQ(line["outcome"]["complete"], true);
                // The last readout written is the heat meter's in the second case. Its two
                // telegrams show that the readout was finished after the signal, not cut off at
                // the first.
                EXPECT_EQ(lines.back()["telegrams"].size(), c.readouts == 3 ? 2u : 1u);
            } else {
                Database db(path);
                EXPECT_EQ(db.count("SELECT count(*) FROM readouts WHERE outcome = 'ok'"), c.readouts);
                EXPECT_EQ(db.count("SELECT count(*) FROM readouts"), c.readouts);
                // Three whole devices give 7 + 5 + 18 = 30 records, the first device alone gives
                // 7. A readout cut short would show here as a smaller sum.
                EXPECT_EQ(db.count("SELECT count(*) FROM records"), c.readouts == 3 ? 7 + 5 + 18 : 7);
                // A stopped pass is still closed in the database with its end time, and no second
                // pass is begun.
                EXPECT_EQ(db.count("SELECT count(*) FROM passes WHERE ended_at IS NOT NULL"), 1);
            }
        }
    }
}

// What read --json prints of each device, and what history prints of the database, value
// for value.
TEST(ReadBusTest, HistoryShowsTheValuesThatReadPrinted) {
    DemoBusRun demo;
    std::map<std::string, std::string> printed;  // "secondary telegram/record" -> value, date or text
    for (const BusDevice& d : demo.devices()) {
        std::ostringstream out, err;
        ASSERT_EQ(read_on(demo.handle, 2400, d.secondary, DecodeFormat::json, out, err), 0) << err.str();
        const Json document = Json::parse(out.str());
        for (const Json& t : document["telegrams"]) {
            for (const Json& r : t["records"]) {
                const std::string key = d.secondary + " " + std::to_string(r["telegram"].get<int>()) + "/" +
                                        std::to_string(r["record"].get<int>());
                // Value first, then date, then text, and empty if a record has none of them. The
                // CSV fields below are picked in the same order, or the two sides would compare
                // different things.
                printed[key] = !r["value"].is_null() ? r["value"].dump()
                               : !r["date"].is_null() ? r["date"].get<std::string>()
                               : !r["text"].is_null() ? r["text"].get<std::string>()
                                                      : "";
            }
        }
    }
    const std::string path = scratch_db("history.db");
    ASSERT_EQ(demo.run(every("", 0, BusOutput::sqlite, path)), 0) << demo.err;

    HistoryOptions history;
    history.file = path;
    history.csv = true;
    std::ostringstream out, err;
    ASSERT_EQ(run_history(history, out, err), 0) << err.str();
    std::istringstream rows(out.str());
    std::string line;
    std::getline(rows, line);
    EXPECT_EQ(line, "time,device,telegram,record,function,storage,tariff,subunit,quantity,value,unit,date,text,outcome\r");
    std::size_t compared = 0;
    for (; std::getline(rows, line); ++compared) {
        std::vector<std::string> f = csv_fields(line.substr(0, line.size() - 1));
        ASSERT_EQ(f.size(), 14u) << line;
        const std::string key = f[1] + " " + f[2] + "/" + f[3];
        // Must come before printed[key] is used: operator[] would add an empty entry for an
        // unknown key and change the size that the last count is compared with.
        ASSERT_TRUE(printed.count(key)) << key << " among " << printed.size() << " " << (printed.empty() ? "" : printed.begin()->first);
        const std::string shown = !f[9].empty() ? f[9] : !f[11].empty() ? f[11] : f[12];
        // Whole numbers are compared as text, digit for digit, so that large ones are not rounded
        // through a double. Only a value with a point or an exponent is compared as a number,
        // since the two outputs may write it differently.
        if (!f[9].empty() && printed[key].find_first_not_of("-0123456789") != std::string::npos) {
            EXPECT_EQ(std::stod(shown), std::stod(printed[key])) << key;
        } else {
            EXPECT_EQ(shown, printed[key]) << key;
        }
    }
    // The loop shows that each row was printed before; the equal count guards against records that
    // history leaves out.
    EXPECT_EQ(compared, printed.size());

    // The filters: one device, one quantity, a time.
    history.csv = false;
    history.meter = "45712309-QQX-20-4";
    history.quantity = "volume";
    std::ostringstream table, table_err;
    ASSERT_EQ(run_history(history, table, table_err), 0);
    EXPECT_NE(table.str().find("2026-01-02T00:00:"), std::string::npos) << table.str();
    EXPECT_NE(table.str().find("Volume (storage 3)"), std::string::npos) << table.str();
    const std::string shown_table = table.str();
    // Three newlines: the heading and two rows of volume for this meter.
    EXPECT_EQ(std::count(shown_table.begin(), shown_table.end(), '\n'), 3) << shown_table;
    // A day after the fixed date of wall_now, so nothing can match. That is no error: the status
    // stays 0 and the message goes to the error stream.
    history.since = "2026-01-03";
    std::ostringstream none, none_err;
    EXPECT_EQ(run_history(history, none, none_err), 0);
    EXPECT_EQ(none_err.str(), "tarvo-cli: no readings match\n");
}

// A readout the database does not take ends the run there, naming the file and the cause; the
// summary and the exit status do not count it as read.
TEST(ReadBusTest, AFailedWriteStopsTheRun) {
    const std::string path = scratch_db("refusing.db");
    {
        // A first run creates the tables, so that there is a readouts table to hang the trigger
        // on, and leaves five rows of pass 1. It ends before the file is opened below.
        DemoBusRun first;
        ASSERT_EQ(first.run(every("", 0, BusOutput::sqlite, path)), 0) << first.err;
    }
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    // The passes in the file are numbered on from the first run, so the next run's first pass is
    // stored as 2 and meets the trigger, while its own messages still call it pass 1. RAISE(ABORT)
    // undoes the insert and hands its text to SQLite as the error message looked for below.
    ASSERT_EQ(sqlite3_exec(db, "CREATE TRIGGER refuse BEFORE INSERT ON readouts WHEN NEW.pass > 1 "
                               "BEGIN SELECT RAISE(ABORT, 'disk full, say'); END;",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
    DemoBusRun demo;
    EXPECT_EQ(demo.run(every("15m", 3, BusOutput::sqlite, path)), 1);
    EXPECT_NE(demo.err.find("cannot write the readout of 21040117-PLM-30-0 to " + path + ": disk full, say; stopping"),
              std::string::npos)
        << demo.err;
    EXPECT_NE(demo.err.find("tarvo-cli: pass 1: 0 of 5 devices read, 4 not tried\n"), std::string::npos) << demo.err;
    EXPECT_EQ(demo.err.find("pass 2"), std::string::npos) << demo.err;
    // Still the five rows of the first run: the refused readout left nothing behind.
    EXPECT_EQ(Database(path).count("SELECT count(*) FROM readouts"), 5);
}

TEST(ReadBusTest, ADatabaseOfAnotherProgramIsRefusedUnchanged) {
    DemoBusRun demo;
    const std::string path = scratch_db("other.db");
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
        // The table has the same name as one that read-bus uses but other columns, so a check for
        // the name alone would take the file for its own.
        ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE readouts (x); INSERT INTO readouts VALUES (1)", nullptr, nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(db);
    }
    EXPECT_EQ(demo.run(every("", 0, BusOutput::sqlite, path)), 1);
    EXPECT_EQ(demo.out, "");
    EXPECT_NE(demo.err.find("a database of another program: left as it is"), std::string::npos) << demo.err;
    // The first device never answered, so the file is judged before the bus is touched, not when
    // the first readout is to be stored.
    EXPECT_TRUE(demo.bus.devices[0].last_answer.empty()) << "nothing was read";
    Database db(path);
    EXPECT_EQ(db.count("SELECT count(*) FROM readouts"), 1);
    // 0 is what SQLite gives for a file where no application id was set, so the refusal did not
    // mark the file either.
    EXPECT_EQ(db.count("PRAGMA application_id"), 0);
}

#endif

// Options that name no devices, and inventories that cannot be read, are refused before the
// line is opened (the options name a line that does not exist).
TEST(ReadBusTest, NothingIsOpenedForDevicesThatCannotBeKnown) {
    const std::string folder = make_scratch_dir("read-bus-inventory");
    // The array is left open, so parsing fails at the end of the text. The temporary stream closes
    // at the end of the statement, which puts the file on disk before a case reads it.
    std::ofstream(folder + "/not-json.json") << "{\"format\": 1, \"devices\": [";
    std::ofstream(folder + "/readout.json") << R"({"format": 1, "telegrams": []})";
    struct Case {
        const char* name;
        std::string inventory;
        bool search;
        const char* said;
    };
    const Case cases[] = {
        {"neither", "", false, "give the devices to read"},
        {"both", folder + "/not-json.json", true, "give the devices to read"},
        {"missing file", folder + "/none.json", false, "none.json"},
        {"not JSON", folder + "/not-json.json", false, "not-json.json line"},
        {"another document", folder + "/readout.json", false, "no bus inventory"},
    };
    BusOptions bus;
    bus.device = folder + "/no-such-port";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ReadBusOptions options;
        options.inventory = c.inventory;
        options.search = c.search;
        ::testing::internal::CaptureStderr();
        // This entry point takes no streams and writes to the process's own stderr, hence the
        // capture around it.
        const int status = run_read_bus(bus, options);
        const std::string err = ::testing::internal::GetCapturedStderr();
        // 2 stands for a request that cannot be carried out as given, while the runs above that
        // begin and then fail return 1.
        EXPECT_EQ(status, 2) << err;
        EXPECT_NE(err.find(c.said), std::string::npos) << err;
        // The port does not exist, so an attempt to open it would show up as this message.
        EXPECT_EQ(err.find("cannot open"), std::string::npos) << err;
    }
}

TEST(ReadBusTest, Durations) {
    struct Case {
        const char* text;
        int64_t ms;  // -1: refused
    };
    // The parts add up: 1h30m is 3600000 + 1800000 = 5400000. Seven days is accepted and eight
    // refused, although 691200000 ms would fit in 32 bits, so that is a limit and not an overflow.
    // A zero length, a missing unit or number, a space and a number too large for 64 bits are
    // refused as well.
    const Case cases[] = {{"15m", 900000}, {"90s", 90000}, {"1h30m", 5400000}, {"1d", 86400000}, {"7d", 604800000},
                          {"8d", -1},      {"0s", -1},     {"15", -1},         {"m", -1},        {"15x", -1},
                          {"", -1},        {"1h 30m", -1}, {"99999999999999999999s", -1}};
    for (const Case& c : cases) {
        int64_t ms = 0;
        const bool ok = parse_duration(c.text, ms);
        EXPECT_EQ(ok, c.ms >= 0) << c.text;
        if (ok) {
            EXPECT_EQ(ms, c.ms) << c.text;
        }
    }
}

}  // namespace
