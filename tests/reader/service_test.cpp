// The service on simulated buses and one shared virtual clock: the buses' schedules, a lost
// line, recipes with a select and a budget, a reload between passes.
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/debug.h"
#include "reader_fixture.h"
#include "sqlite_count.h"
#include "store/inventory_file.h"
#include "store/reading_store.h"
#include "test_support.h"

namespace {

constexpr int64_t kSecond = 1000;
constexpr int64_t kMinute = 60 * kSecond;

// Start times in the order the passes began, copied under the lock because the workers' outputs
// write to the same list.
std::vector<std::string> starts_of(Captured& captured, const std::string& bus) {
    std::lock_guard<std::mutex> hold(captured.lock);
    std::vector<std::string> starts;
    for (const PassReport& p : captured.started) {
        if (p.bus == bus) starts.push_back(p.started_at);
    }
    return starts;
}

// Matches a whole line, its "<4>" style priority included; for a part of a line the tests search
// all_lines instead.
bool logged(SimBuses& buses, const std::string& line) {
    std::lock_guard<std::mutex> hold(buses.log_lock);
    return std::find(buses.log.begin(), buses.log.end(), line) != buses.log.end();
}

// Every line ends in a newline, so a search text ending in "\n" also proves that the log line ends
// there.
std::string all_lines(SimBuses& buses) {
    std::lock_guard<std::mutex> hold(buses.log_lock);
    std::string text;
    for (const std::string& l : buses.log) text += l + "\n";
    return text;
}

void generate(SimBus& bus, int count, uint64_t seed) {
    std::string error;
    // A failed ASSERT returns from this helper only; the calling test carries on with the bus as
    // it is.
    ASSERT_TRUE(sim_generate_bus(bus, count, seed, 2400, error)) << error;
}

// One service run with all it needs. The clock is the first member, so its hooks are in place
// before the rest is built and are removed after the rest is gone. The number of workers must
// match the number of buses: with too few threads joined, time would never move.
struct ServiceRun {
    EventClock clock;
    SimBuses buses;
    Captured captured;
    ReaderConfig config;
    explicit ServiceRun(int workers) : clock(workers) { debug_set_enabled(false); }

    std::string database;  // also into this database of readings, when given

    // Runs the service until the virtual time stop_ms; actions may be added before.
    void until(int64_t stop_ms, const std::function<void(ReaderService&)>& at_start = {}) {
        std::vector<std::unique_ptr<ReaderOutput>> outputs;
        outputs.push_back(capturing_output(captured));
        if (!database.empty()) {
            std::string error;
            outputs.push_back(open_store_output(database, error));
            ASSERT_TRUE(outputs.back()) << error;
        }
        // The outputs now belong to the service, while captured stays with the run and can be read
        // after the service is gone.
        ReaderService service(config, std::move(outputs), buses.hooks());
        // The stop is an action of the clock, so it takes effect before any worker wakes at
        // stop_ms: a pass due at exactly that time does not start.
        clock.at(stop_ms, [&] { service.request_stop(); });
        // Hands out the service before its workers start, so a clock action that needs it finds it
        // set.
        if (at_start) at_start(service);
        service.start();
        service.wait();
    }
};

TEST(ReaderSchedule, ASlowBusDoesNotDelayAFastOneAndItsLatePassesAreNotMadeUp) {
    ServiceRun run(2);
    SimBus& fast = run.buses.add("fast");
    SimBus& slow = run.buses.add("slow");
    generate(fast, 2, 3);
    generate(slow, 12, 5);
    run.config.buses = {reader_bus("fast", fast, kMinute), reader_bus("slow", slow, 20 * kSecond, TimingMode::standard)};
    // Ten minutes give the fast bus passes at minutes 0 to 9; the one due at minute 10 meets the
    // stop.
    run.until(10 * kMinute);

    std::vector<std::string> expected;
    // One digit is enough for the minute, as m ends at 9.
    for (int m = 0; m < 10; ++m) expected.push_back("2027-01-01T00:0" + std::to_string(m) + ":00Z");
    EXPECT_EQ(starts_of(run.captured, "fast"), expected) << all_lines(run.buses);

    const std::vector<std::string> slow_starts = starts_of(run.captured, "slow");
    ASSERT_GE(slow_starts.size(), 2u);
    // Back to back, each at once after the one before: fewer than the interval's 30.
    EXPECT_LT(slow_starts.size(), 30u);
    std::lock_guard<std::mutex> hold(run.captured.lock);
    for (const PassReport& p : run.captured.ended) {
        // Pass 1 has no pass before it to make it late, and the stop may cut the last one short,
        // so neither is held to the full count.
        if (p.bus != "slow" || p.pass < 2 || p.pass == static_cast<int>(slow_starts.size())) continue;
        // Each of these passes was due while the one before it still ran, so it starts late, yet
        // it must read all 12 meters.
        EXPECT_GT(p.late_ms, 0) << "pass " << p.pass;
        EXPECT_EQ(p.count, 12);
        EXPECT_EQ(p.read, 12);
    }
    // The overrun is reported as a warning that names the pass, the start of the next one and the
    // interval.
    EXPECT_NE(all_lines(run.buses).find("<4>bus slow: pass 1 took "), std::string::npos) << all_lines(run.buses);
    EXPECT_NE(all_lines(run.buses).find("longer than the interval: pass 2 starts at once"), std::string::npos);
    EXPECT_NE(all_lines(run.buses).find("; the interval is 20 s\n"), std::string::npos) << all_lines(run.buses);
}

TEST(ReaderSchedule, ALostLineIsTriedAgainWithAGrowingWaitWhileTheOthersRead) {
    ServiceRun run(2);
    SimBus& a = run.buses.add("a");
    SimBus& b = run.buses.add("b");
    generate(a, 3, 3);
    generate(b, 3, 4);
    // Both faults are set before the run, since the workers' opens and writes look them up from
    // the start.
    run.buses.refuse_opens["b"] = 3;
    run.buses.lose_after_writes["a"] = 4;  // in the middle of pass 1
    run.config.buses = {reader_bus("a", a, 10 * kSecond), reader_bus("b", b, 10 * kSecond)};
    run.until(35 * kSecond);

    const std::string lines = all_lines(run.buses);
    for (const char* wait : {"1.0 s", "2.0 s", "4.0 s"}) {
        EXPECT_TRUE(logged(run.buses, std::string("<3>bus b: cannot open sim:b: No such file or directory; trying again in ") + wait))
            << lines;
    }
    // Opens fail at 0, 1 and 3 s, with waits of 1, 2 and 4 s, so the fourth open succeeds at 7 s.
    // The 10 s interval counts from there; the pass due at 37 s falls after the stop at 35 s.
    EXPECT_EQ(starts_of(run.captured, "b"),
              (std::vector<std::string>{"2027-01-01T00:00:07Z", "2027-01-01T00:00:17Z", "2027-01-01T00:00:27Z"}));
    EXPECT_TRUE(logged(run.buses, "<3>bus a: the line sim:a is lost (connection closed by the gateway); trying again in 1.0 s"))
        << lines;
    EXPECT_TRUE(logged(run.buses, "<6>bus a: the line sim:a is open again")) << lines;
    // Bus a goes on at its interval once its line is back.
    EXPECT_EQ(starts_of(run.captured, "a"),
              (std::vector<std::string>{"2027-01-01T00:00:00Z", "2027-01-01T00:00:10Z", "2027-01-01T00:00:20Z",
                                        "2027-01-01T00:00:30Z"}));
    std::lock_guard<std::mutex> hold(run.captured.lock);
    ASSERT_FALSE(run.captured.ended.empty());
    for (const PassReport& p : run.captured.ended) {
        // The lost line spoils just this one pass; every other pass on both buses must read all
        // three meters.
        if (p.bus == "a" && p.pass == 1) {
            EXPECT_TRUE(p.line_lost);
        } else {
            EXPECT_EQ(p.read, 3) << p.bus << " pass " << p.pass;
        }
    }
}

// A meter with a short and a full telegram: a select SND_UD chooses one, the full at most
// once in 69 minutes.
constexpr const char* kSelectingMeter = R"({"devices": [{
  "name": "energy", "id": "31415926", "manufacturer": "QQX", "version": 1, "medium": 2, "primary": 7,
  "telegrams": [
    [{"dif": "04", "vif": "13", "value": 111}],
    [{"dif": "04", "vif": "13", "value": 222}, {"dif": "04", "vif": "06", "value": 333}]
  ],
  "selects": [{"send": "51 0F 01", "telegram": 1}, {"send": "51 0F 02", "telegram": 2, "every_s": 4140}]
}]})";

// Builds the select that kSelectingMeter lists: list 0x02 gives the bytes 51 0F 02, which choose
// its second telegram.
RecipeReadout select_of(uint8_t list, int keep) {
    RecipeReadout r;
    r.ci = 0x51;
    r.data = {0x0F, list};
    r.keep = keep;
    return r;
}

// Looks for the bytes as one unbroken run anywhere in the telegram, so a test can check a record
// without knowing the header around it.
bool holds(const ReceivedTelegram& t, const std::string& hex_bytes) {
    const Bytes wanted = hex(hex_bytes);
    return std::search(t.bytes, t.bytes + t.length, wanted.begin(), wanted.end()) != t.bytes + t.length;
}

TEST(ReaderRecipe, AReadoutAfterASelectOfTheSecondTelegramIsKeptWithThePlainOneAsOneReading) {
    ServiceRun run(1);
    SimBus& bus = run.buses.add("m");
    std::string error;
    ASSERT_TRUE(sim_load_devices(bus, kSelectingMeter, 2400, error)) << error;
    ReaderBus config = reader_bus("m", bus, kMinute);
    // A plain readout first, then one after the select; both must end up in a single reading.
    config.recipes[0].readouts = {RecipeReadout{}, select_of(0x02, 1)};
    run.config.buses = {config};
    run.database = make_scratch_dir("reader-recipe") + "/readings.db";
    // Half the interval of a minute, so there is exactly one pass and the counts below can be
    // exact.
    run.until(30 * kSecond);

    // In the database: one readout, its records under the telegram each came in.
    ReadingStore* store = store_open_for_reading(run.database.c_str(), error);
    ASSERT_TRUE(store) << error;
    std::vector<std::string> rows;
    // The callback captures nothing and reaches the rows through its into argument.
    ASSERT_TRUE(store_history(
        *store, {}, [](void* into, const HistoryRow& row) {
            static_cast<std::vector<std::string>*>(into)->push_back(std::to_string(row.telegram) + "/" +
                                                                    std::to_string(row.record) + " " + row.value);
        },
        &rows, error));
    store_close(store);
    // Written as telegram/record and value. The meter's 111 with VIF 13 counts litres, so 0.111
    // m3; its 333 with VIF 06 counts kWh, so 333000 Wh.
    EXPECT_EQ(rows, (std::vector<std::string>{"1/1 0.111", "2/1 0.222", "2/2 333000"}));  // m3, Wh
    EXPECT_EQ(sqlite_count(run.database, "SELECT count(*) FROM readouts"), 1);
    EXPECT_EQ(sqlite_count(run.database, "SELECT count(*) FROM pass_times WHERE bus = 'm' AND predicted_ms > 0"), 1);

    std::lock_guard<std::mutex> hold(run.captured.lock);
    ASSERT_EQ(run.captured.readings.size(), 1u);
    const MeterReading& r = run.captured.readings[0];
    EXPECT_TRUE(r.outcome.valid) << r.failure;
    // Must hold before the two telegrams are indexed below.
    ASSERT_EQ(r.result->telegram_count, 2);
    // Values are sent low byte first: 111 is 6F 00 00 00, 222 is DE 00 00 00 and 333, or 0x14D, is
    // 4D 01 00 00.
    EXPECT_TRUE(holds(r.result->telegrams[0], "04 13 6F 00 00 00"));
    EXPECT_FALSE(holds(r.result->telegrams[0], "04 06"));
    EXPECT_TRUE(holds(r.result->telegrams[1], "04 13 DE 00 00 00 04 06 4D 01 00 00"));
}

TEST(ReaderRecipe, TheBudgetedReadoutComesOncePerBudgetOverADayAndThePlainerOneBetween) {
    ServiceRun run(1);
    SimBus& bus = run.buses.add("m");
    std::string error;
    ASSERT_TRUE(sim_load_devices(bus, kSelectingMeter, 2400, error)) << error;
    ReaderBus config = reader_bus("m", bus, 5 * kMinute);
    ReadingRecipe& recipe = config.recipes[0];
    recipe.readouts = {select_of(0x02, 1)};
    // The same 69 minutes as the meter's own limit of 4140 s, so a budgeted readout that came too
    // early would show up as a short telegram.
    recipe.every_ms = 69 * kMinute;
    recipe.between = {select_of(0x01, 1)};
    run.config.buses = {config};
    // One millisecond short of a day: passes every 5 minutes make 1440 / 5 = 288, and the one due
    // at midnight stays out.
    run.until(24 * 60 * kMinute - 1);

    std::lock_guard<std::mutex> hold(run.captured.lock);
    ASSERT_EQ(run.captured.readings.size(), 288u);
    int budgeted = 0;
    for (const MeterReading& r : run.captured.readings) {
        SCOPED_TRACE("pass " + std::to_string(r.pass));
        ASSERT_TRUE(r.outcome.valid) << r.failure;
        ASSERT_EQ(r.result->telegram_count, 1);
        // The meter refuses a full readout sooner than its budget: it would answer short.
        EXPECT_EQ(holds(r.result->telegrams[0], "04 06 4D 01 00 00"), r.budgeted);
        budgeted += r.budgeted ? 1 : 0;
    }
    // Passes fall on multiples of 5 minutes, so 69 becomes 70 in practice: 1400 / 70 + 1 = 21, and
    // the next at 1470 lies beyond the day's 1440.
    EXPECT_EQ(budgeted, 21);  // at 0, 70, 140, ... 1400 minutes: the first pass at least 69 after
}

TEST(ReaderReload, ANewInventoryAndIntervalAreTakenBetweenTwoPasses) {
    ServiceRun run(1);
    SimBus& bus = run.buses.add("a");
    generate(bus, 3, 3);
    run.config.buses = {reader_bus("a", bus, 20 * kSecond)};
    ReaderConfig changed = run.config;
    changed.buses[0].devices.pop_back();
    // The recipe goes with its device, as the two lists match by index.
    changed.buses[0].recipes.pop_back();
    changed.buses[0].every_ms = 30 * kSecond;
    // The service exists only inside until, so the action gets it through this pointer, which
    // at_start fills before the workers run.
    ReaderService* running = nullptr;
    // In the middle of pass 2's wait, then after the third pass.
    run.clock.at(25 * kSecond, [&] { running->reload(changed); });
    run.until(100 * kSecond, [&](ReaderService& service) { running = &service; });

    // The new interval counts from the start of pass 2: 20 + 30 = 50 s, then 80 s. The next, at
    // 110 s, is after the stop.
    EXPECT_EQ(starts_of(run.captured, "a"),
              (std::vector<std::string>{"2027-01-01T00:00:00Z", "2027-01-01T00:00:20Z", "2027-01-01T00:00:50Z",
                                        "2027-01-01T00:01:20Z"}))
        << all_lines(run.buses);
    std::lock_guard<std::mutex> hold(run.captured.lock);
    std::vector<int> counts;
    for (const PassReport& p : run.captured.ended) counts.push_back(p.count);
    // Pass 2 ran when the new config came: it ends as it began.
    EXPECT_EQ(counts, (std::vector<int>{3, 3, 2, 2}));
}

TEST(ReaderTiming, AMeterThatAnswersLateIsReadWithItsOwnWaitAndCountedSo) {
    struct Case {
        const char* name;
        int answer_wait_ms;
        int read;
    };
    // The meter answers after 1100 ms: too late for the fast window, but within a wait of 1300 ms
    // of its own.
    const Case cases[] = {{"the bus's window alone", 0, 2}, {"its own wait from the inventory", 1300, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ServiceRun run(1);
        SimBus& bus = run.buses.add("a");
        generate(bus, 3, 3);
        bus.devices[1].answer_delay_ms = 1100;
        run.config.buses = {reader_bus("a", bus, 20 * kSecond)};
        run.config.buses[0].devices[1].answer_wait_ms = c.answer_wait_ms;
        run.until(10 * kSecond);

        std::lock_guard<std::mutex> hold(run.captured.lock);
        ASSERT_EQ(run.captured.ended.size(), 1u);
        const PassReport& pass = run.captured.ended[0];
        EXPECT_EQ(pass.read, c.read) << all_lines(run.buses);
        // The pass's counters say which device answered late, or not at all.
        ASSERT_TRUE(pass.health);
        const std::string secondary = run.config.buses[0].devices[1].secondary;
        // Found by its secondary address, so the test does not depend on the order of the health
        // entries.
        const auto slow = std::find_if(pass.health->devices.begin(), pass.health->devices.end(),
                                       [&](const DeviceHealth& d) { return d.secondary == secondary; });
        ASSERT_NE(slow, pass.health->devices.end());
        const LineCounters total = device_total(*slow);
        EXPECT_GT(total.attempts, 0);
        if (c.answer_wait_ms > 0) {
            // Every request was answered the first time: the longer wait replaces repeats rather
            // than adding to them.
            EXPECT_EQ(total.answers, total.attempts);
            EXPECT_GT(total.times.max_ms, 1000);
        } else {
            EXPECT_EQ(total.answers, 0);
        }
    }
}

// A rate change cut short: the inventory lists the meter at its old rate with the new one
// pending. Silent at the old rate, it is read at the new one, from then on at that rate alone.
TEST(ReaderTiming, AMeterThatTookAPendingRateIsReadAtIt) {
    ServiceRun run(1);
    SimBus& bus = run.buses.add("a");
    generate(bus, 3, 3);
    // Set before reader_bus copies the rate, which is why the listed rate is put back to 2400
    // below.
    bus.devices[1].baud = 9600;
    run.config.buses = {reader_bus("a", bus, 20 * kSecond)};
    BusDevice& listed = run.config.buses[0].devices[1];
    listed.baud = 2400;
    listed.pending_baud = 9600;
    run.until(30 * kSecond);

    std::lock_guard<std::mutex> hold(run.captured.lock);
    ASSERT_EQ(run.captured.ended.size(), 2u);
    for (const PassReport& pass : run.captured.ended) EXPECT_EQ(pass.read, 3) << all_lines(run.buses);
    std::vector<int> rates;
    for (const MeterReading& r : run.captured.readings) {
        if (r.device.secondary == listed.secondary) rates.push_back(r.baud);
    }
    // One reading per pass, at 0 and 20 s, both at the new rate: the silent try at 2400 in pass 1
    // leaves no reading of its own.
    EXPECT_EQ(rates, (std::vector<int>{9600, 9600}));
    const std::string notice = "<5>bus a: " + listed.secondary +
                               " answers at 9600 bit/s, the rate sent to it, not at 2400 bit/s: read at 9600 "
                               "bit/s from now on";
    EXPECT_TRUE(logged(run.buses, notice)) << all_lines(run.buses);
    // Found at once in the second pass: one look at the old rate in all.
    ASSERT_TRUE(run.captured.ended[1].health);
    for (const DeviceHealth& d : run.captured.ended[1].health->devices) {
        if (d.secondary == listed.secondary) {
            // An attempt at the old rate would go unanswered and make the two counts differ.
            EXPECT_EQ(device_total(d).answers, device_total(d).attempts);
        }
    }
}

// The bus's inventory file for the run: every device of the simulated bus, one with a note.
std::string inventory_for(ReaderBus& config, const std::string& dir) {
    Inventory inventory;
    inventory.made_at = "2027-01-01T00:00:00Z";
    inventory.port = config.device;
    inventory.rates = {2400};
    for (const BusDevice& d : config.devices) {
        InventoryDevice entry;
        entry.secondary = d.secondary;
        entry.primary = d.primary;
        inventory.devices.push_back(entry);
    }
    // A note the service has no use for, there to show that writing a learned wait keeps the rest
    // of the file.
    inventory.devices[0].note = "boiler room";
    // Also sets the path in the caller's config, which is how the service finds the file to write
    // to.
    config.inventory = dir + "/a.json";
    std::string error;
    // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a value.
    EXPECT_TRUE(write_inventory(config.inventory.c_str(), inventory, error)) << error;
    return config.inventory;
}

TEST(ReaderTiming, AMeterLateInPassAfterPassLearnsItsOwnWaitButOneLateAnswerIsNoise) {
    struct Case {
        const char* name;
        std::size_t slow;       // the meter that answers after 1.1 s
        int64_t late_until_ms;  // and until then
        bool learned;
    };
    // 1000 s lies beyond the run of 100 s, so the meter stays late throughout; 10 s falls between
    // pass 1 at 0 s and pass 2 at 20 s. The last meter has a case of its own because no further
    // device follows it in the pass.
    const Case cases[] = {{"late in every pass", 1, 1000 * kSecond, true},
                          {"late in every pass, the last one read", 2, 1000 * kSecond, true},
                          {"late in the first pass alone", 1, 10 * kSecond, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ServiceRun run(1);
        SimBus& bus = run.buses.add("a");
        generate(bus, 3, 3);
        bus.devices[c.slow].answer_delay_ms = 1100;
        // Actions run while every worker is inside its sleep, so the simulated meter is not
        // changed in the middle of an exchange.
        run.clock.at(c.late_until_ms, [&] { bus.devices[c.slow].answer_delay_ms = 0; });
        run.config.buses = {reader_bus("a", bus, 20 * kSecond)};
        const std::string file = inventory_for(run.config.buses[0], make_scratch_dir("reader-learn"));
        const std::string slow = run.config.buses[0].devices[c.slow].secondary;
        run.until(100 * kSecond);

        const std::string lines = all_lines(run.buses);
        const std::string said = "<5>bus a: " + slow + " answers after ";
        EXPECT_EQ(lines.find(said) != std::string::npos, c.learned) << lines;
        if (c.learned) {
            EXPECT_NE(lines.find("ms, written to " + file + "\n"), std::string::npos) << lines;
        }

        Inventory kept;
        InventoryError problem;
        ASSERT_TRUE(read_inventory(file.c_str(), kept, problem)) << problem.reason;
        ASSERT_EQ(kept.devices.size(), 3u);
        EXPECT_EQ(kept.devices[0].note, "boiler room");
        for (std::size_t i = 0; i < kept.devices.size(); ++i) {
            // The rest of the bus keeps the fast window.
            if (c.learned && i == c.slow) {
                // The wait must exceed the delay itself to leave a margin: in the pass plan's
                // test, answers of 1100 ms give a wait of 1375 ms.
                EXPECT_GT(kept.devices[i].answer_wait_ms, 1100);
            } else {
                EXPECT_EQ(kept.devices[i].answer_wait_ms, 0) << i;
            }
        }

        std::lock_guard<std::mutex> hold(run.captured.lock);
        std::vector<int> read;
        for (const PassReport& p : run.captured.ended) read.push_back(p.read);
        // Two passes late before the wait is learned; every pass after reads the meter.
        EXPECT_EQ(read, c.learned ? (std::vector<int>{2, 2, 3, 3, 3}) : (std::vector<int>{2, 3, 3, 3, 3})) << lines;
        for (const PassReport& p : run.captured.ended) {
            // From pass 3 on both outcomes are settled, so no request may go unanswered any more.
            if (p.pass < 3) continue;
            for (const DeviceHealth& d : p.health->devices) {
                const LineCounters t = device_total(d);
                EXPECT_EQ(t.answers, t.attempts) << "pass " << p.pass << ", " << d.secondary;
                // The wait belongs to one meter: the others must still answer quickly, with no
                // delay carried over to them.
                if (d.secondary != slow) {
                    EXPECT_LT(t.times.max_ms, 1000) << "pass " << p.pass << ", " << d.secondary;
                }
            }
        }
    }
}

}  // namespace
