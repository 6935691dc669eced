// tarvo-cli read-bus --mqtt: a bad [mqtt] section is refused before the bus is used; a good
// one publishes every readout of the demo bus and ends with status 0.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "broker_fixture.h"
#include "cli/read_bus_command.h"
#include "platform/wall_clock.h"
#include "sim/sim.h"
#include "test_support.h"

namespace {

// Runs the read-bus command inside the test process, on a simulated line instead of a serial port.
// The line is set up on the bus and the handle on the line, so they are built in that order, and
// the destructor closes the handle while both still exist.
struct DemoBus {
    DebugCapture debug;
    SimBus bus;
    SimLine line;
    SerialHandle handle = nullptr;
    int exchanges = 0;
    std::string out, err;
    DemoBus() {
        sim_demo_bus(bus, 2400);
        sim_line_init(line, bus, 2400);
        handle = serial_attach(sim_line_ops(), &line);
        // The callback gets a pointer to this object, so a DemoBus must stay where it was built.
        // Each call from the simulator's log counts as one exchange.
        sim_set_log(bus, [](void* c, const char*) { ++static_cast<DemoBus*>(c)->exchanges; }, this);
    }
    ~DemoBus() { serial_close(handle); }
    int run(const std::string& mqtt) {
        ReadBusRun run;
        run.line = {handle, 2400, {}, nullptr, nullptr};
        run.line.settings.timing = TimingMode::fast;
        run.port_name = "sim";
        // The device list is taken from the simulator itself, so the command is asked for the same
        // meters that will answer.
        for (const SimDevice& d : bus.devices) run.devices.push_back({sim_secondary_text(d), d.primary, d.baud, d.name});
        run.wall_now = utc_now_iso8601;
        ReadBusOptions options;
        options.mqtt = mqtt;
        std::ostringstream o, e;
        const int status = read_bus_on(run, options, o, e);
        // The texts are replaced by each run, whereas exchanges goes on counting over all runs of
        // the object.
        out = o.str();
        err = e.str();
        return status;
    }
};

TEST(ReadBusMqttTest, ABadSectionIsRefusedBeforeTheBusIsUsed) {
    const std::string dir = make_scratch_dir("read-bus-mqtt");
    std::ofstream(dir + "/bad.ini") << "[mqtt]\nhost = 127.0.0.1\npassword = hunter2\n";
    std::ofstream(dir + "/none.ini") << "[store]\nsqlite = x.db\n";
    DemoBus demo;
    // Status 2 stands for a refused option, both for a bad section and for a file without one.
    EXPECT_EQ(demo.run(dir + "/bad.ini"), 2);
    EXPECT_NE(demo.err.find("tarvo-cli: --mqtt: " + dir + "/bad.ini: line 3: password: a password is not kept"),
              std::string::npos)
        << demo.err;
    EXPECT_EQ(demo.err.find("hunter2"), std::string::npos);
    EXPECT_EQ(demo.run(dir + "/none.ini"), 2);
    EXPECT_NE(demo.err.find("none.ini has no [mqtt] section"), std::string::npos) << demo.err;
    // Covers both runs above: neither may have put anything on the bus.
    EXPECT_EQ(demo.exchanges, 0);
}

TEST(ReadBusMqttTest, EveryReadoutOfThePassIsPublished) {
    if (mosquitto_program().empty()) GTEST_SKIP() << "mosquitto is not installed (scripts/setup installs it)";
    const std::string dir = make_scratch_dir("read-bus-mqtt");
    Broker broker(dir);
    ASSERT_TRUE(broker.start());
    Subscriber subscriber(broker.port(), "watcher");
    ASSERT_TRUE(subscriber.wait_connected(5000));
    // The broker's port is known only at run time, so the settings file is written after the
    // start.
    std::ofstream(dir + "/mqtt.ini") << "[mqtt]\nhost = 127.0.0.1\nport = " << broker.port() << "\n";
    DemoBus demo;
    EXPECT_EQ(demo.run(dir + "/mqtt.ini"), 0) << demo.err;
    // Matches the state topics of meters and of the bus alike. Five meters and one bus give the 6
    // awaited below, and a repeated state would overshoot it.
    const auto states = [](const std::vector<ReceivedMessage>& messages) {
        int n = 0;
        for (const ReceivedMessage& m : messages) n += m.topic.find("/state") != std::string::npos;
        return n;
    };
    // Five meters and the bus.
    EXPECT_TRUE(subscriber.wait_for([&](const auto& m) { return states(m) == 6; }, 5000)) << demo.err;
    // The publisher's own log lines are passed on to the command's error output, with the
    // program's name in front.
    EXPECT_NE(demo.err.find("tarvo-cli: mqtt: connected to 127.0.0.1:"), std::string::npos) << demo.err;
}

}  // namespace
