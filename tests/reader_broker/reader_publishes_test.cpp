// The reading service with [mqtt], in-process on two simulated buses and a real broker: every
// meter's state, discovery and health published, the line counters in the store beside the
// readings, and a reload that keeps the publisher or starts it again as its section says.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "broker_fixture.h"
#include "platform/debug.h"
#include "reader_fixture.h"
#include "sqlite_count.h"
#include "store/reading_store.h"
#include "test_support.h"

namespace {

constexpr int64_t kSecond = 1000;

// Later messages overwrite earlier ones, so each topic keeps the payload that arrived last. An
// empty payload keeps its topic in the map.
std::map<std::string, std::string> last_by_topic(const std::vector<ReceivedMessage>& messages) {
    std::map<std::string, std::string> last;
    for (const ReceivedMessage& m : messages) last[m.topic] = m.payload;
    return last;
}

// Counts lines, not occurrences, and takes no lock: the caller must hold the log's lock if workers
// may still write.
int count_of(const std::vector<std::string>& lines, const std::string& part) {
    return static_cast<int>(std::count_if(lines.begin(), lines.end(),
                                          [&](const std::string& l) { return l.find(part) != std::string::npos; }));
}

// Builds the expected node name independently of the service: "AB-1" becomes "tarvostudio_ab_1".
// The cast to unsigned char is needed because tolower is undefined for negative values.
std::string node_of(const std::string& secondary) {
    std::string node = "tarvostudio_";
    for (char c : secondary) node += c == '-' ? '_' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return node;
}

TEST(ReaderPublishes, TwoBusesStateDiscoveryAndHealthPublishedAndTheCountersStored) {
    if (mosquitto_program().empty()) {
        GTEST_SKIP() << "mosquitto is not installed (scripts/setup installs it): the service is not tried against "
                        "a broker";
    }
    const std::string dir = make_scratch_dir("reader-mqtt");
    Broker broker(dir);
    ASSERT_TRUE(broker.start());
    Subscriber subscriber(broker.port(), "home-assistant");
    // The subscriber is connected before the service starts, so that it is there for the first
    // messages.
    ASSERT_TRUE(subscriber.wait_connected(5000));

    debug_set_enabled(false);
    // Two workers, one for each bus; time waits until both have slept once.
    EventClock clock(2);
    SimBuses buses;
    std::vector<std::string> secondaries;
    ReaderConfig config;
    config.sqlite = dir + "/readings.db";
    for (int b = 0; b < 2; ++b) {
        const std::string name = b == 0 ? "hall-a" : "hall-b";
        SimBus& bus = buses.add(name);
        std::string error;
        ASSERT_TRUE(sim_generate_bus(bus, 3, 21 + b, 2400, error)) << error;
        for (std::size_t i = 0; i < bus.devices.size(); ++i) {
            // Numbers of their own on each bus.
            bus.devices[i].id[3] = static_cast<uint8_t>((6 + b) << 4);
            // id[3] becomes 0x60 on the first bus and 0x70 on the second, and id[0] counts the
            // meters, so all six addresses differ. Topics carry the address but no bus, so equal
            // ones would overwrite each other. This must come before reader_bus, which copies the
            // addresses.
            bus.devices[i].id[0] = static_cast<uint8_t>(i);
            secondaries.push_back(sim_secondary_text(bus.devices[i]));
        }
        config.buses.push_back(reader_bus(name, bus, 60 * kSecond));
    }
    MqttSettings mqtt;
    mqtt.host = "127.0.0.1";
    mqtt.port = broker.port();
    mqtt.client_id = "tarvo-reader-test";
    mqtt.reconnect_max_s = 1;
    config.mqtt = mqtt;
    // The same section again keeps the publisher; another prefix starts it again.
    ReaderConfig same = config, other = config;
    other.mqtt->prefix = "tarvo2";

    const ReaderHooks hooks = buses.hooks();
    std::vector<std::unique_ptr<ReaderOutput>> outputs;
    std::string error;
    outputs.push_back(open_store_output(config.sqlite, error));
    ASSERT_TRUE(outputs.back()) << error;
    // Given the same log hooks as the service, so the publisher's lines land in buses.log and can
    // be counted below.
    outputs.push_back(open_mqtt_output(config, ReaderLog(hooks.log, hooks.log_context)));
    {
        // The inner block destroys the service, and the outputs it owns, before the messages and
        // the database are checked.
        ReaderService service(config, std::move(outputs), hooks);
        // Passes at 0, 60 and 120 s.
        clock.at(30 * kSecond, [&] { service.reload(same); });
        // Falls between passes 2 and 3, so only pass 3 is published under the new prefix. The stop
        // at 150 s comes before a fourth pass at 180 s.
        clock.at(90 * kSecond, [&] { service.reload(other); });
        clock.at(150 * kSecond, [&] { service.request_stop(); });
        service.start();
        service.wait();
    }

    // True once every meter's health has arrived under both prefixes and both bus states under the
    // new one. The broker delivers in real time, not on the virtual clock, so the test has to wait
    // for it.
    const auto published = [&](const std::vector<ReceivedMessage>& m) {
        const auto last = last_by_topic(m);
        for (const std::string& s : secondaries) {
            if (!last.count("tarvo2/" + s + "/health") || !last.count("tarvostudio/" + s + "/health")) return false;
        }
        return last.count("tarvo2/bus/hall-a/state") && last.count("tarvo2/bus/hall-b/state");
    };
    ASSERT_TRUE(subscriber.wait_for(published, 10000));
    const auto last = last_by_topic(subscriber.messages());
    for (const std::string& s : secondaries) {
        SCOPED_TRACE(s);
        // State and availability; a config for every record of the state, and one for the health.
        const nlohmann::json state = nlohmann::json::parse(last.at("tarvostudio/" + s + "/state"));
        EXPECT_EQ(last.at("tarvostudio/" + s + "/availability"), "online");
        std::set<std::string> keys{"line_health"};
        for (const auto& [key, value] : state.items()) {
            if (key != "read_at") keys.insert(key);
        }
        // Without a record in the state, the comparison of the two sets would prove little.
        EXPECT_GT(keys.size(), 1u);
        std::set<std::string> configs;
        const std::string start = "homeassistant/sensor/" + node_of(s) + "/";
        for (const auto& [topic, payload] : last) {
            // Cuts the start and the 7 characters of "/config" off the topic, which leaves the
            // key. Empty payloads announce nothing and are left out.
            if (topic.rfind(start, 0) == 0 && !payload.empty()) configs.insert(topic.substr(start.size(), topic.size() - start.size() - 7));
        }
        // Equal sets: no value without its config, and no config without a value.
        EXPECT_EQ(configs, keys);
        const nlohmann::json health_config = nlohmann::json::parse(last.at(start + "line_health/config"));
        EXPECT_EQ(health_config["entity_category"], "diagnostic");
        EXPECT_EQ(health_config["device"]["identifiers"][0], node_of(s));
        // The health of the pass: the meter answered every request.
        const nlohmann::json health = nlohmann::json::parse(last.at("tarvo2/" + s + "/health"));
        EXPECT_EQ(health["verdict"], "ok");
        // The new prefix has seen only the third pass, and the count carried on through both
        // reloads.
        EXPECT_EQ(health["pass"], 3);
        EXPECT_GT(health["attempts"].get<int>(), 0);
        EXPECT_EQ(health["answers"], health["attempts"]);
        EXPECT_EQ(health["lost"], 0.0);
    }
    const nlohmann::json bus = nlohmann::json::parse(last.at("tarvostudio/bus/hall-b/state"));
    EXPECT_EQ(bus["devices_read"], 3);
    EXPECT_EQ(bus["devices_listed"], 3);
    {
        std::lock_guard<std::mutex> hold(buses.log_lock);
        // One connection at the start and one after the prefix changed; the reload with the same
        // section adds none.
        EXPECT_EQ(count_of(buses.log, "mqtt: connected to"), 2);
        EXPECT_EQ(count_of(buses.log, "mqtt: the [mqtt] section changed"), 1);
        EXPECT_EQ(count_of(buses.log, "not published"), 0);
    }

    // The counters of every pass of both buses, read back as tarvo-cli health reads them.
    EXPECT_EQ(sqlite_count(config.sqlite, "SELECT count(*) FROM health WHERE secondary IS NULL"), 6);
    ReadingStore* store = store_open_for_reading(config.sqlite.c_str(), error);
    ASSERT_NE(store, nullptr) << error;
    std::vector<StoredBusHealth> stored;
    ASSERT_TRUE(store_read_health(*store, "", stored, error)) << error;
    store_close(store);
    ASSERT_EQ(stored.size(), 2u) << "each bus apart";
    std::size_t devices = 0;
    for (const StoredBusHealth& b : stored) {
        SCOPED_TRACE(b.bus);
        EXPECT_TRUE(b.bus == "hall-a" || b.bus == "hall-b");
        EXPECT_EQ(b.passes, 3);
        EXPECT_EQ(b.health.bus.answers, b.health.bus.attempts);
        devices += b.health.devices.size();
        for (const DeviceHealth& d : b.health.devices) {
            // At least one request in each of the three passes.
            EXPECT_GE(device_total(d).attempts, 3) << d.secondary;
            EXPECT_EQ(device_total(d).answers, device_total(d).attempts) << d.secondary;
        }
    }
    // Three meters on each bus, six in all, with none listed under both.
    EXPECT_EQ(devices, secondaries.size());
}

}  // namespace
