// tarvo-cli health on the store of a service that reads two buses: each bus is judged by its
// own devices, so the loss of one bus is neither diluted by the other nor blamed on it.
#include <gtest/gtest.h>

#ifdef TARVO_HAVE_SQLITE
#include <nlohmann/json.hpp>
#include <sstream>

#include "cli/health_command.h"
#include "store/reading_store.h"
#include "test_support.h"

namespace {

// Three devices of a bus, each losing lost of its 20 answers.
LineHealth bus_health(const std::string& prefix, int lost) {
    LineHealth h;
    for (int n = 0; n < 3; ++n) {
        DeviceHealth& d = health_device(h, prefix + std::to_string(n) + "-ABC-1-7");
        d.baud = 2400;
        d.primary = n + 1;
        d.by_primary.attempts = 20;
        d.by_primary.silent = lost;
        d.by_primary.answers = 20 - lost;
        add_counters(h.bus, d.by_primary);
    }
    return h;
}

// Two passes of each bus, tarvo-reader's way: the second pass of hall-b was cut short before
// its time was written, and is still its bus's by the port.
std::string two_bus_store() {
    const std::string path = make_scratch_dir("health-buses") + "/readings.db";
    std::string error;
    ReadingStore* store = store_open_for_writing(path.c_str(), error);
    EXPECT_NE(store, nullptr) << error;
    struct Pass {
        const char* bus;
        const char* port;
        int lost;
        bool timed;
    };
    const Pass passes[] = {{"hall-a", "/dev/ttyUSB0", 0, true},
                           {"hall-b", "tcp:gateway:10001", 6, true},
                           {"hall-a", "/dev/ttyUSB0", 0, true},
                           {"hall-b", "tcp:gateway:10001", 6, false}};
    for (const Pass& p : passes) {
        int64_t id = 0;
        EXPECT_TRUE(store_begin_pass(*store, "2027-01-02T03:04:05Z", p.port, id, error)) << error;
        EXPECT_TRUE(store_add_health(*store, id, bus_health(p.lost ? "2000000" : "1000000", p.lost), error)) << error;
        if (p.timed) {
            EXPECT_TRUE(store_add_pass_time(*store, id, p.bus, 1000, 1000, error)) << error;
        }
    }
    store_close(store);
    return path;
}

TEST(HealthBuses, EachBusIsJudgedApartAndOnlyTheLossyOneIsNamed) {
    const std::string path = two_bus_store();
    HealthOptions options;
    options.file = path;
    std::ostringstream out, err;
    EXPECT_EQ(run_health(options, out, err), 1) << err.str();
    const std::string text = out.str();
    EXPECT_NE(text.find("bus hall-a: ok:"), std::string::npos) << text;
    EXPECT_NE(text.find("bus hall-b: lossy line: answers are lost on 100 % of the devices"), std::string::npos)
        << text;
    EXPECT_EQ(text.find("device failing"), std::string::npos) << "the loss is the line's: " << text;
    EXPECT_LT(text.find("bus hall-a"), text.find("10000000-ABC-1-7")) << text;
    EXPECT_LT(text.find("10000002-ABC-1-7"), text.find("bus hall-b")) << "a device under its own bus: " << text;

    struct Pick {
        const char* bus;
        int status;
        const char* verdict;
    };
    for (const Pick& pick : {Pick{"hall-a", 0, "ok"}, Pick{"hall-b", 1, "lossy line"}}) {
        SCOPED_TRACE(pick.bus);
        std::ostringstream json, json_err;
        options.bus = pick.bus;
        options.json = true;
        EXPECT_EQ(run_health(options, json, json_err), pick.status) << json_err.str();
        const nlohmann::json doc = nlohmann::json::parse(json.str());
        ASSERT_EQ(doc["buses"].size(), 1u);
        EXPECT_EQ(doc["buses"][0]["name"], pick.bus);
        EXPECT_EQ(doc["buses"][0]["passes"], 2) << "the untimed pass counted by its port";
        EXPECT_EQ(doc["buses"][0]["bus"]["findings"][0]["verdict"], pick.verdict);
        EXPECT_EQ(doc["buses"][0]["bus"]["counters"]["attempts"], 2 * 3 * 20);
        EXPECT_EQ(doc["buses"][0]["devices"].size(), 3u);
    }

    std::ostringstream none, none_err;
    options.bus = "hall-c";
    options.json = false;
    EXPECT_EQ(run_health(options, none, none_err), 1);
    EXPECT_NE(none_err.str().find("no bus hall-c (the file has hall-a, hall-b)"), std::string::npos) << none_err.str();
}

}  // namespace
#endif
