// End to end: two simulated buses of ten mixed meters read pass after pass, published to a
// real broker and checked by a subscriber: one config per record sent and none for another,
// entity ids that stay when a meter reorders or splits its records, a meter off the bus
// unavailable after one pass, a replaced meter retired, and a broker stopped for three passes
// that loses and repeats no readout.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "broker_fixture.h"
#include "cli/mqtt_output.h"
#include "log_capture.h"
#include "mbus/commissioning/bus_reading.h"
#include "publish/publisher.h"
#include "sim/sim.h"
#include "test_support.h"

namespace {

using Clock = std::chrono::steady_clock;

std::atomic<int> wall_seconds{0};
// Every readout its own time, so that each state can be told from the others.
std::string next_wall_time() {
    const int s = wall_seconds++;
    char text[32];
    std::snprintf(text, sizeof text, "2027-01-01T%02d:%02d:%02dZ", s / 3600, s / 60 % 60, s % 60);
    return text;
}

// A simulated bus beside the list of meters that the reader is told to ask for. devices[i] is
// built from bus.devices[i]; changing only one of the two makes the reader's list differ from what
// is on the bus, which is how pass 3 takes a meter away.
struct TestBus {
    std::string name;
    SimBus bus;
    SimLine line;
    SerialHandle handle = nullptr;
    std::vector<BusDevice> devices;

    TestBus(const std::string& bus_name, uint64_t seed, int first_digit) : name(bus_name) {
        std::string error;
        EXPECT_TRUE(sim_generate_bus(bus, 10, seed, 2400, error)) << error;
        for (std::size_t i = 0; i < bus.devices.size(); ++i) {
            SimDevice& d = bus.devices[i];
            d.id[3] = static_cast<uint8_t>(first_digit << 4);  // numbers of their own on each bus
            // One decimal digit in each half of the byte: index 9 gives 0x09, and index 12 would
            // give 0x12.
            d.id[0] = static_cast<uint8_t>((i / 10) << 4 | i % 10);
            d.id[1] = d.id[2] = 0;
            // The text is made after the id bytes are set; made earlier, it would carry the
            // generated number and the reader would ask for a meter that is not there.
            devices.push_back({sim_secondary_text(d), d.primary, 2400, ""});
        }
        bus.wire_time = true;
        sim_line_init(line, bus, 2400);
        handle = serial_attach(sim_line_ops(), &line);
    }
    ~TestBus() { serial_close(handle); }
    BusLine bus_line() {
        BusLine l;
        l.port = handle;
        l.baud = 2400;
        l.settings.timing = TimingMode::fast;
        return l;
    }
};

// What the hooks of one bus's pass share, reached through their context pointer. pass() makes a
// new one for each bus, so the start time and the time spent belong to a single pass.
struct PassHooks {
    Publisher* publisher;
    std::string bus;
    std::string started_at;
    Clock::duration in_publisher{};
};

bool on_device(void* context, const DeviceReading& reading) {
    auto& h = *static_cast<PassHooks*>(context);
    const auto start = Clock::now();
    publisher_readout(*h.publisher, publish_readout_of(h.bus, reading));
    h.in_publisher += Clock::now() - start;
    return true;
}
bool on_pass_start(void* context, const PassStart& pass) {
    static_cast<PassHooks*>(context)->started_at = pass.started_at;
    return true;
}
// Needs on_pass_start to have run first: the pass is published with the start time stored there.
bool on_pass_end(void* context, const PassEnd& pass) {
    auto& h = *static_cast<PassHooks*>(context);
    const auto start = Clock::now();
    publisher_pass(*h.publisher, {h.bus, pass.pass, h.started_at, pass.ended_at, pass.count, pass.read, {}});
    h.in_publisher += Clock::now() - start;
    return true;
}

// The node part of a discovery topic: 45712309-QQX-20-4 becomes tarvostudio_45712309_qqx_20_4. The
// test finds configs by this text, so it has to change together with the publisher's topics. The
// cast to unsigned char is there because tolower is undefined for most negative values.
std::string node_of(const std::string& secondary) {
    std::string node = "tarvostudio_";
    for (char c : secondary) node += c == '-' ? '_' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return node;
}

// What the subscriber holds, by topic.
struct Seen {
    std::map<std::string, std::vector<std::string>> payloads;
    explicit Seen(const std::vector<ReceivedMessage>& messages) {
        for (const ReceivedMessage& m : messages) payloads[m.topic].push_back(m.payload);
    }
    std::string last(const std::string& topic) const {
        const auto it = payloads.find(topic);
        return it == payloads.end() || it->second.empty() ? "" : it->second.back();
    }
    // Keys with a config, each counted.
    std::map<std::string, int> configs(const std::string& secondary) const {
        std::map<std::string, int> keys;
        const std::string start = "homeassistant/sensor/" + node_of(secondary) + "/";
        for (const auto& [topic, list] : payloads) {
            if (topic.rfind(start, 0) != 0) continue;
            // The 7 is the length of "/config", cut off to leave the key. An empty payload adds 0
            // but still enters the key, so a retired entity stays listed, and the check after the
            // replacement can look up its topic.
            for (const std::string& p : list) keys[topic.substr(start.size(), topic.size() - start.size() - 7)] += !p.empty();
        }
        return keys;
    }
    // Keys of the newest state without read_at, which is the readout's time and gets no config.
    // The set is empty until a state has come, which pass 4 uses as its wait condition.
    std::set<std::string> state_keys(const std::string& secondary) const {
        std::set<std::string> keys;
        const std::string state = last("tarvostudio/" + secondary + "/state");
        if (state.empty()) return keys;
        const nlohmann::json json = nlohmann::json::parse(state);
        for (const auto& [key, value] : json.items()) {
            if (key != "read_at") keys.insert(key);
        }
        return keys;
    }
};

class TwoBusesTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (mosquitto_program().empty()) {
            GTEST_SKIP() << "mosquitto is not installed (scripts/setup installs it): the publisher is not tried "
                            "against a broker";
        }
        dir = make_scratch_dir("mqtt-two-buses");
    }
    // One pass of each bus; returns the publisher's share of the passes' time.
    double pass(std::vector<TestBus*> buses, Publisher* p) {
        // in_publisher is real time while total is the bus's virtual time, so the ratio is the
        // share of the bus time that the publisher's calls would take: 2 ms over a virtual 20 s is
        // 0.0001.
        Clock::duration in_publisher{}, total{};
        for (TestBus* b : buses) {
            PassHooks hooks{p, b->name, "", {}};
            BusReadingPlan plan;
            plan.devices = b->devices;
            plan.wall_now = next_wall_time;
            const int64_t virtual_start = clock.now;
            read_bus_of(*b, plan, hooks);
            in_publisher += hooks.in_publisher;
            total += std::chrono::milliseconds(clock.now - virtual_start);
        }
        return std::chrono::duration<double>(in_publisher) / std::chrono::duration<double>(total);
    }
    void read_bus_of(TestBus& b, const BusReadingPlan& plan, PassHooks& hooks) {
        BusLine line = b.bus_line();
        const BusReadingHooks h{on_pass_start, nullptr, on_device, on_pass_end, &hooks};
        read_bus(line, plan, h);
    }
    VirtualClock clock;
    DebugCapture debug;
    std::string dir;
    LogCapture log;
};

TEST_F(TwoBusesTest, EveryRecordOneEntityThatStaysAndAMeterOffOrReplacedAndABrokerAwayForThreePasses) {
    // Persistent, because the broker is stopped and started again further down, and its retained
    // messages and the subscriber's session have to outlive that.
    Broker broker(dir, "", true);
    ASSERT_TRUE(broker.start());
    Subscriber subscriber(broker.port(), "home-assistant");
    ASSERT_TRUE(subscriber.wait_connected(5000));
    TestBus a("hall-a", 11, 6), b("hall-b", 12, 7);
    MqttSettings settings;
    settings.host = "127.0.0.1";
    settings.port = broker.port();
    settings.reconnect_max_s = 1;
    settings.client_id = "tarvo-reader-test";
    Publisher* p = publisher_start(settings, log.log());
    ASSERT_NE(p, nullptr);
    // Speaks for the publisher's side only. The subscriber may still lag behind, so the checks
    // wait on its messages as well.
    const auto flushed = [&] { return publisher_flush(*p, 20000) == 0; };
    // Counts arrivals over the whole run, not the present state, so the threshold grows by 20 a
    // pass: 20 after the first, 40 after the second. The inner lambda copies payload because it
    // outlives the reference.
    const auto online_count = [&](const std::string& payload) {
        return [payload](const std::vector<ReceivedMessage>& m) {
            int n = 0;
            for (const ReceivedMessage& r : m) n += r.topic.find("-") != std::string::npos && r.payload == payload;
            return n;
        };
    };

    // Pass 1: every record that a meter sent has one config and its value; nothing else has one.
    const double share = pass({&a, &b}, p);
    ASSERT_TRUE(flushed()) << log.all();
    ASSERT_TRUE(subscriber.wait_for([&](const auto& m) { return online_count("online")(m) >= 20; }, 10000));
    Seen first(subscriber.messages());
    std::map<std::string, std::set<std::string>> keys_of;
    for (TestBus* bus : {&a, &b}) {
        for (const BusDevice& d : bus->devices) {
            const std::set<std::string> keys = first.state_keys(d.secondary);
            EXPECT_FALSE(keys.empty()) << d.secondary;
            const std::map<std::string, int> configs = first.configs(d.secondary);
            std::set<std::string> config_keys;
            for (const auto& [key, times] : configs) {
                EXPECT_EQ(times, 1) << d.secondary << " " << key;
                config_keys.insert(key);
            }
            // Comparing the sets fails both ways: on a record without a config and on a config
            // without a record.
            EXPECT_EQ(config_keys, keys) << d.secondary;
            keys_of[d.secondary] = keys;
        }
    }
    std::printf("the publisher's calls took %.4f %% of the passes' bus time\n", share * 100);

    // Pass 2: one meter reorders its records, another splits them over two telegrams.
    SimDevice* reordered = nullptr;
    // The first fitting meter is reordered and the second is split. Fitting means a single
    // telegram of at least four records, so that two stay in the first telegram and two or more
    // move to the second.
    SimDevice* split = nullptr;
    for (SimDevice& d : a.bus.devices) {
        if (d.telegrams.size() != 1 || d.telegrams[0].size() < 4) continue;
        (reordered ? split : reordered) = &d;
        if (split) break;
    }
    ASSERT_TRUE(reordered && split);
    std::reverse(reordered->telegrams[0].begin(), reordered->telegrams[0].end());
    SimTelegram second(split->telegrams[0].begin() + 2, split->telegrams[0].end());
    split->telegrams[0].resize(2);
    // Goes in after the resize, as the last record of the first telegram. It must not show up as a
    // key of its own, because the state's keys are compared with those of pass 1.
    split->telegrams[0].push_back(SimRecord{{0x1F}, {}});
    split->telegrams.push_back(second);
    pass({&a, &b}, p);
    ASSERT_TRUE(flushed()) << log.all();
    ASSERT_TRUE(subscriber.wait_for([&](const auto& m) { return online_count("online")(m) >= 40; }, 10000));
    Seen second_pass(subscriber.messages());
    for (const SimDevice* d : {reordered, split}) {
        const std::string secondary = sim_secondary_text(*d);
        EXPECT_EQ(second_pass.state_keys(secondary), keys_of[secondary]) << secondary;
        // The messages include those of pass 1, so a config sent again would count 2.
        for (const auto& [key, times] : second_pass.configs(secondary)) EXPECT_EQ(times, 1) << secondary << " " << key;
    }

    // Pass 3: a meter taken off the bus is unavailable after one pass.
    const std::string gone = a.devices[4].secondary;
    // Only the simulated meter goes. a.devices keeps its entry, so the reader still asks for it
    // and gets no answer.
    a.bus.devices.erase(a.bus.devices.begin() + 4);
    pass({&a, &b}, p);
    ASSERT_TRUE(flushed()) << log.all();
    ASSERT_TRUE(subscriber.wait_for(
        [&](const auto& m) { return Seen(m).last("tarvostudio/" + gone + "/availability") == "offline"; }, 10000));

    // Pass 4: a meter replaced at the same primary address retires the old one's entities.
    SimDevice& replaced = b.bus.devices[2];
    const std::string old_secondary = b.devices[2].secondary;
    // The constructor set this byte to 0 on each meter, so 0x99 gives a number not in use. The
    // primary address stays, which makes this a replacement and not one more meter.
    replaced.id[2] = 0x99;
    b.devices[2].secondary = sim_secondary_text(replaced);
    pass({&a, &b}, p);
    ASSERT_TRUE(flushed()) << log.all();
    ASSERT_TRUE(subscriber.wait_for(
        [&](const auto& m) { return !Seen(m).state_keys(b.devices[2].secondary).empty(); }, 10000));
    Seen after_replace(subscriber.messages());
    for (const auto& [key, times] : after_replace.configs(old_secondary)) {
        const std::string topic = "homeassistant/sensor/" + node_of(old_secondary) + "/" + key + "/config";
        EXPECT_EQ(after_replace.last(topic), "") << topic;
    }
    EXPECT_EQ(after_replace.last("tarvostudio/" + old_secondary + "/state"), "");
    EXPECT_EQ(after_replace.configs(b.devices[2].secondary).size(), keys_of[old_secondary].size());

    // Passes 5 to 7 with the broker away; then it is back.
    broker.stop();
    std::vector<std::string> read_ats;
    const int before = wall_seconds;
    for (int k = 0; k < 3; ++k) pass({&a, &b}, p);
    const int after = wall_seconds;
    // 60 in all: each pass queues one entry for each of the 20 listed meters, and the ends of the
    // passes add none.
    EXPECT_EQ(publisher_counts(*p).queued, 3 * 20);  // the meter off the bus is told offline
    ASSERT_TRUE(broker.start());
    ASSERT_TRUE(flushed()) << log.all();
    publisher_stop(p);
    // Counts how many of the times handed out in passes 5 to 7 arrived in a meter's state. The set
    // makes a repeated time count once; repeats are caught by the loop at the end.
    const auto all_states = [&](const std::vector<ReceivedMessage>& m) {
        std::set<std::string> times;
        for (const ReceivedMessage& r : m) {
            // The size test comes first because size() - 6 would wrap round for a shorter topic.
            // Empty payloads are left out since they are no JSON.
            if (r.topic.size() > 6 && r.topic.compare(r.topic.size() - 6, 6, "/state") == 0 && !r.payload.empty() &&
                r.topic.find("/bus/") == std::string::npos) {
                const std::string at = nlohmann::json::parse(r.payload)["read_at"];
                times.insert(at);
            }
        }
        int wanted = 0;
        for (int s = before; s < after; ++s) {
            char text[32];
            std::snprintf(text, sizeof text, "2027-01-01T%02d:%02d:%02dZ", s / 3600, s / 60 % 60, s % 60);
            wanted += times.count(text) ? 1 : 0;
        }
        return wanted;
    };
    // Three passes of 9 meters on hall-a and 10 on hall-b make 57.
    EXPECT_TRUE(subscriber.wait_for([&](const auto& m) { return all_states(m) == 3 * 19; }, 15000))
        << all_states(subscriber.messages()) << " of " << 3 * 19 << " states after the broker came back\n"
        << log.all();
    // No state twice over the whole run.
    std::map<std::string, int> times;
    for (const ReceivedMessage& m : subscriber.messages()) {
        // read_at differs from one readout to the next, so the same topic and payload twice means
        // one readout's state arrived twice.
        if (m.topic.find("/state") != std::string::npos && !m.payload.empty()) ++times[m.topic + " " + m.payload];
    }
    for (const auto& [message, n] : times) EXPECT_EQ(n, 1) << message;
}

}  // namespace
