// The line's counters in the database: a pass over a bus with known faults, written at the
// pass's end and read back as the rules see them; and files written before the counters.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <memory>

#include "commissioning_bus.h"
#include "mbus/commissioning/bus_reading.h"
#include "sqlite_count.h"
#include "store/reading_store.h"

namespace {

// What the hooks share during read_bus. The pass id is set when a pass starts and used when it
// ends; the counts are overwritten by each pass, so after the run they are those of the last.
struct Writer {
    ReadingStore* store = nullptr;
    int64_t pass = 0;
    LineHealth last;  // what the pass counted, as handed over
};

// The lambdas capture nothing and reach the Writer through the context pointer. The Writer must
// therefore outlive the read_bus call that uses these hooks, and its store must be open by then.
BusReadingHooks writing_hooks(Writer& w) {
    BusReadingHooks hooks;
    hooks.context = &w;
    hooks.pass_started = [](void* context, const PassStart& p) {
        auto* self = static_cast<Writer*>(context);
        std::string error;
        return store_begin_pass(*self->store, p.started_at, "sim", self->pass, error);
    };
    hooks.pass_ended = [](void* context, const PassEnd& p) {
        auto* self = static_cast<Writer*>(context);
        self->last = *p.health;
        std::string error;
        // The counts are stored under the pass before it is closed. If that fails, the && leaves
        // the pass without an end time and the hook returns false.
        return store_add_health(*self->store, self->pass, *p.health, error) &&
               store_end_pass(*self->store, self->pass, p.ended_at, error);
    };
    return hooks;
}

// Returns a pointer into the given LineHealth, valid only while its device list stays as it is, or
// null when the address is not listed.
const DeviceHealth* device_in(const LineHealth& h, const std::string& secondary) {
    for (const DeviceHealth& d : h.devices) {
        if (d.secondary == secondary) return &d;
    }
    return nullptr;
}

// Three devices, one for each outcome: the first has no fault, the second spoils its checksums and
// the third stays silent. Two passes go into one file and are read back as sums, so the checks
// compare counters with each other and do not depend on how many requests a pass makes.
TEST(HealthStore, APassWithKnownFaultsIsCountedAndReadBackAsItWasCounted) {
    CommissioningBus b(3, 0, {2400});
    std::vector<BusDevice> devices;
    for (int i = 0; i < 3; ++i) {
        // Primary addresses 1 to 3 match the plan below, so each device is read by primary address
        // and has one health row a pass.
        b.bus.devices[static_cast<std::size_t>(i)].primary = static_cast<uint8_t>(i + 1);
        devices.push_back({b.secondary(i), i + 1, 2400, ""});
    }
    std::string error;
    ASSERT_TRUE(sim_add_fault(b.bus, ("checksum:1:" + b.bus.devices[1].name).c_str(), error)) << error;
    ASSERT_TRUE(sim_add_fault(b.bus, ("drop:1:" + b.bus.devices[2].name).c_str(), error)) << error;

    const std::string path = make_scratch_dir("health") + "/r.db";
    Writer w;
    w.store = store_open_for_writing(path.c_str(), error);
    ASSERT_NE(w.store, nullptr) << error;
    BusReadingPlan plan;
    plan.devices = devices;
    plan.passes = 2;
    // A fixed time makes both passes fall in 2027, which the query with a lower bound of 2028
    // relies on.
    plan.wall_now = [] { return std::string("2027-01-02T03:04:05Z"); };
    BusLine line = b.line(2400);
    read_bus(line, plan, writing_hooks(w));
    store_close(w.store);

    // One row for the bus and one per device and addressing, each pass.
    EXPECT_EQ(sqlite_count(path, "SELECT count(*) FROM health"), 2 * (1 + 3));
    ReadingStore* reading = store_open_for_reading(path.c_str(), error);
    ASSERT_NE(reading, nullptr) << error;
    std::vector<StoredBusHealth> buses;
    // The empty string sets no lower time bound, so both passes are summed into one entry for the
    // bus.
    ASSERT_TRUE(store_read_health(*reading, "", buses, error)) << error;
    store_close(reading);
    ASSERT_EQ(buses.size(), 1u);
    EXPECT_EQ(buses[0].passes, 2);
    const LineHealth& h = buses[0].health;

    const DeviceHealth* clean = device_in(h, devices[0].secondary);
    const DeviceHealth* bad_sum = device_in(h, devices[1].secondary);
    const DeviceHealth* mute = device_in(h, devices[2].secondary);
    ASSERT_TRUE(clean && bad_sum && mute);
    // Every REQ_UD2 of the device with bad checksums fails its check; its SND_NKE passes.
    EXPECT_EQ(clean->by_primary.answers, clean->by_primary.attempts);
    // Without this, zero attempts and zero answers would satisfy the equality above.
    EXPECT_GT(clean->by_primary.attempts, 0);
    EXPECT_EQ(clean->by_primary.times.count, clean->by_primary.answers) << "fast timing times every answer";
    EXPECT_EQ(bad_sum->by_primary.failed_check, bad_sum->by_primary.long_attempts);
    EXPECT_EQ(bad_sum->by_primary.long_spoiled, bad_sum->by_primary.long_attempts);
    // Only the long answers are spoiled; the rest of this device's attempts, such as the reset,
    // still count as answered.
    EXPECT_EQ(bad_sum->by_primary.answers, bad_sum->by_primary.attempts - bad_sum->by_primary.long_attempts);
    EXPECT_EQ(mute->by_primary.silent, mute->by_primary.attempts);
    EXPECT_EQ(mute->by_primary.answers, 0);
    EXPECT_EQ(mute->primary, 3);
    EXPECT_EQ(mute->baud, 2400);
    // The second pass's counts, as handed over, are half of what the file sums.
    const DeviceHealth* last_mute = device_in(w.last, devices[2].secondary);
    ASSERT_NE(last_mute, nullptr);
    EXPECT_EQ(2 * last_mute->by_primary.attempts, mute->by_primary.attempts);
    // The bus entry must be the sum over its devices, with nothing counted twice or left out.
    EXPECT_EQ(h.bus.attempts, clean->by_primary.attempts + bad_sum->by_primary.attempts + mute->by_primary.attempts);

    // --since after both passes: nothing.
    reading = store_open_for_reading(path.c_str(), error);
    // The vector still holds the entry from the first read, so an empty result also shows that the
    // call clears it.
    ASSERT_TRUE(store_read_health(*reading, "2028", buses, error)) << error;
    store_close(reading);
    EXPECT_TRUE(buses.empty());
}

TEST(HealthStore, AFileWrittenBeforeTheCountersIsReadAndGainsThemWhenNextWritten) {
    const std::string path = make_scratch_dir("health") + "/old.db";
    std::string error;
    ReadingStore* store = store_open_for_writing(path.c_str(), error);
    ASSERT_NE(store, nullptr) << error;
    store_close(store);
    // As a file of format 1 from before the counters: no health table.
    sqlite3* db = nullptr;
    // Plain SQLite takes the table away from a file the store has just made, which leaves the rest
    // of the layout as the store writes it.
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "DROP TABLE health", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);

    store = store_open_for_reading(path.c_str(), error);
    ASSERT_NE(store, nullptr) << error;
    // Starts with one entry, so that the emptiness checked below has to come from the read.
    std::vector<StoredBusHealth> buses(1);
    EXPECT_TRUE(store_read_health(*store, "", buses, error)) << error;
    EXPECT_TRUE(buses.empty());
    store_close(store);
    EXPECT_EQ(sqlite_count(path, "SELECT count(*) FROM sqlite_master WHERE name = 'health'"), 0)
        << "reading changes nothing";

    // Opening for writing is what adds the table again; storing the counts below would fail
    // without it.
    store = store_open_for_writing(path.c_str(), error);
    ASSERT_NE(store, nullptr) << error;
    int64_t pass = 0;
    ASSERT_TRUE(store_begin_pass(*store, "2027-01-02T03:04:05Z", "sim", pass, error)) << error;
    LineHealth counted;
    // The counts agree with each other: 1 silent and 3 answered make 4 attempts. No answer times
    // are given.
    counted.bus.attempts = 4;
    counted.bus.silent = 1;
    counted.bus.answers = 3;
    ASSERT_TRUE(store_add_health(*store, pass, counted, error)) << error;
    store_close(store);
    EXPECT_EQ(sqlite_count(path, "PRAGMA user_version"), 1) << "the format stays";
    EXPECT_EQ(sqlite_count(path, "SELECT silent FROM health"), 1);
    // With no times counted the median is stored as NULL, which keeps "not measured" apart from a
    // median of 0 ms.
    EXPECT_EQ(sqlite_count(path, "SELECT count(*) FROM health WHERE answer_median_ms IS NULL"), 1);
}

}  // namespace
