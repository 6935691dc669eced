// The publisher against a real mosquitto started by the test: what a subscriber receives, a
// broker that refuses the login, one whose connection drops mid-publish, TLS with a wrong CA.
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>

#include "broker_fixture.h"
#include "log_capture.h"
#include "publish/publisher.h"
#include "readout_fixture.h"

namespace {

// Six records, and so six discovery configs for each meter that sends it. The counts in the tests
// below rest on that number.
const std::string kHeatTelegram =
    "0C 06 78 56 34 12 0C 13 45 23 01 00 0B 2D 52 01 00 0A 5A 52 06 4C 06 00 12 04 00 42 6C 01 31";

// Counts exact matches of topic and payload, so that a test can tell a message received once from
// one that was repeated.
int count_of(const std::vector<ReceivedMessage>& messages, const std::string& topic, const std::string& payload) {
    int n = 0;
    for (const ReceivedMessage& m : messages) n += m.topic == topic && m.payload == payload;
    return n;
}

class PublisherBrokerTest : public ::testing::Test {
protected:
    // Skipping here also skips the test body, so no test runs without a broker program. The return
    // built into GTEST_SKIP leaves dir empty in that case.
    void SetUp() override {
        if (mosquitto_program().empty()) {
            GTEST_SKIP() << "mosquitto is not installed (scripts/setup installs it): the publisher is not tried "
                            "against a broker";
        }
        dir = make_scratch_dir("mqtt-broker");
    }
    MqttSettings settings_for(int port) {
        MqttSettings s;
        s.host = "127.0.0.1";
        s.port = port;
        // Keeps the pause between attempts short, so that a reconnect fits into the flush timeouts
        // the tests use.
        s.reconnect_max_s = 1;
        // Shared by the tests; one that starts a second publisher gives it another id.
        s.client_id = "tarvostudio-test";
        return s;
    }
    std::string dir;
    LogCapture log;
};

TEST_F(PublisherBrokerTest, ASubscriberGetsConfigsStateAndAvailabilityAndTheServiceGoesOfflineAtTheEnd) {
    Broker broker(dir);
    ASSERT_TRUE(broker.start());
    Subscriber subscriber(broker.port(), "watcher");
    // The subscriber is connected before the publisher starts, so its counts cover the messages
    // from the first one on.
    ASSERT_TRUE(subscriber.wait_connected(5000));
    Publisher* p = publisher_start(settings_for(broker.port()), log.log());
    ASSERT_NE(p, nullptr);
    publisher_readout(*p, readout_of({kHeatTelegram}));
    // The result is the number of readouts still waiting when the call ends: 0 means that all went
    // out within the 5 seconds.
    EXPECT_EQ(publisher_flush(*p, 5000), 0) << log.all();
    const std::string meter = "tarvostudio/12345678-XYZ-1-4/";
    // A flushed readout has reached the broker, but not necessarily the subscriber, hence the
    // wait. The counts below are taken without another one, so they rely on the configs arriving
    // before the meter's availability.
    ASSERT_TRUE(subscriber.wait_for([&](const auto& m) { return count_of(m, meter + "availability", "online") == 1; },
                                    5000));
    int configs = 0;
    for (const ReceivedMessage& m : subscriber.messages()) configs += m.topic.find("/config") != std::string::npos;
    EXPECT_EQ(configs, 6 + 3);  // the records' and the bus's
    EXPECT_EQ(count_of(subscriber.messages(), "tarvostudio/availability", "online"), 1);
    publisher_stop(p);
    // Going offline is announced by the orderly stop as well, not just when a connection breaks.
    EXPECT_TRUE(subscriber.wait_for(
        [&](const auto& m) { return count_of(m, "tarvostudio/availability", "offline") == 1; }, 5000));
}

TEST_F(PublisherBrokerTest, ARefusedLoginIsSaidWithoutThePasswordAndTheReadoutsWait) {
    // The broker takes its passwords from a hashed file, made here by its own tool for the one
    // user, meters.
    ASSERT_TRUE(run_shell("mosquitto_passwd -b -c " + dir + "/passwd meters right-one >/dev/null 2>&1"))
        << "mosquitto_passwd (package mosquitto) makes the broker's password file";
    Broker broker(dir, "allow_anonymous false\npassword_file " + dir + "/passwd\n");
    ASSERT_TRUE(broker.start());
    MqttSettings s = settings_for(broker.port());
    s.user = "meters";
    s.password = "wrong-one";
    // Starting succeeds even though the login will fail: the refusal comes later and shows up only
    // in the log and the counts.
    Publisher* refused = publisher_start(s, log.log());
    publisher_readout(*refused, readout_of({kHeatTelegram}));
    EXPECT_TRUE(log.wait_for("refused the connection: Connection Refused: not authorised.", 5000)) << log.all();
    // The readout must still be waiting, so this flush is bound to use up its time; 300 ms keeps
    // that short.
    EXPECT_EQ(publisher_flush(*refused, 300), 1);
    EXPECT_FALSE(publisher_counts(*refused).connected);
    publisher_stop(refused);
    // Looked at after the stop, so that lines logged while shutting down are covered too.
    EXPECT_EQ(log.all().find("wrong-one"), std::string::npos) << log.all();

    // The same with the right password goes through: it was the login that was refused.
    s.password = "right-one";
    // A different client id keeps the broker from taking this publisher for the refused one. It
    // has a queue of its own, so the readout is handed over anew.
    s.client_id = "tarvostudio-test-2";
    Publisher* accepted = publisher_start(s, log.log());
    publisher_readout(*accepted, readout_of({kHeatTelegram}));
    EXPECT_EQ(publisher_flush(*accepted, 5000), 0) << log.all();
    publisher_stop(accepted);
}

TEST_F(PublisherBrokerTest, AConnectionCutMidPublishLosesNothingAndRepeatsNothing) {
    Broker broker(dir);
    ASSERT_TRUE(broker.start());
    Subscriber subscriber(broker.port(), "watcher");
    ASSERT_TRUE(subscriber.wait_connected(5000));
    // Past the CONNECT and a few configs: inside the first readouts.
    CuttingProxy proxy(broker.port(), 2500);
    // Only the publisher goes through the proxy. The subscriber is connected to the broker
    // directly, so the cut does not touch it and it sees both sides of the gap.
    Publisher* p = publisher_start(settings_for(proxy.port()), log.log());
    // Keep this at 10 or below: read_at has room for one digit, and an i of 10 would make the
    // seconds "010".
    constexpr int kMeters = 10;
    for (int i = 0; i < kMeters; ++i) {
        // Each meter gets an identification and so topics of its own, 20000000 to 20000009, which
        // lets a lost or repeated readout be pinned to its meter.
        const std::string id = std::to_string(20000000 + i);
        PublishReadout r = readout_of({kHeatTelegram}, id, 4, i + 1);
        r.read_at = "2027-01-01T00:00:0" + std::to_string(i) + "Z";
        publisher_readout(*p, r);
    }
    EXPECT_EQ(publisher_flush(*p, 15000), 0) << log.all();
    publisher_stop(p);
    // Without this check the test would also pass if the connection had never been cut.
    EXPECT_GE(proxy.connections(), 2) << "the connection was never cut";
    EXPECT_TRUE(log.has("lost the broker")) << log.all();
    // The second offline comes from the stop and is the last message of interest; once it is
    // there, the counts below are complete.
    ASSERT_TRUE(subscriber.wait_for(
        [&](const auto& m) { return count_of(m, "tarvostudio/availability", "offline") >= 2; }, 5000));
    std::map<std::string, int> received;  // topic and payload -> times
    // Topic and payload are joined by a blank, so the same message received twice raises one
    // count, while two different payloads make two entries.
    for (const ReceivedMessage& m : subscriber.messages()) ++received[m.topic + " " + m.payload];
    for (int i = 0; i < kMeters; ++i) {
        const std::string topic = "tarvostudio/" + std::to_string(20000000 + i) + "-XYZ-1-4/";
        int states = 0;
        for (const auto& [message, times] : received) {
            // rfind from position 0 is a starts-with test. The blank after "state" ends the topic,
            // so no longer topic can match.
            if (message.rfind(topic + "state ", 0) != 0) continue;
            ++states;
            EXPECT_EQ(times, 1) << message;
        }
        // Together with the check above this means one state message for each meter: times catches
        // an identical repeat, states catches a missing one or a second payload.
        EXPECT_EQ(states, 1) << topic;
        // Looking up an absent entry adds it with 0, so a message that never came fails the
        // comparison with 1.
        EXPECT_EQ(received[topic + "availability online"], 1) << topic << "\n" << log.all();
    }
    // The cut connection left the will, then the service came back.
    EXPECT_EQ(received["tarvostudio/availability offline"], 2);
    EXPECT_EQ(received["tarvostudio/availability online"], 2);
}

TEST_F(PublisherBrokerTest, AFullQueueDropsTheOldestStatesButKeepsTheirConfigs) {
    // The port is known before the broker runs, so the publisher can be pointed at it and find
    // nobody there.
    Broker broker(dir);  // not started yet: the broker is away
    MqttSettings s = settings_for(broker.port());
    s.queue = 3;
    Publisher* p = publisher_start(s, log.log());
    // Five readouts for three places: 30000000 and 30000001 are pushed out, 30000002 to 30000004
    // stay.
    for (int i = 0; i < 5; ++i) publisher_readout(*p, readout_of({kHeatTelegram}, std::to_string(30000000 + i), 4, i + 1));
    // Taken while the broker is still away, so no readout can have left the queue by being sent.
    const PublisherCounts counts = publisher_counts(*p);
    EXPECT_EQ(counts.queued, 3);
    EXPECT_EQ(counts.dropped, 2);
    EXPECT_TRUE(log.has("the queue holds 3 readouts while the broker is away: the oldest are dropped from now on"))
        << log.all();
    ASSERT_TRUE(broker.start());
    EXPECT_EQ(publisher_flush(*p, 10000), 0) << log.all();
    publisher_stop(p);
    // What the broker keeps: every meter's configs, the states of the three kept readouts.
    Subscriber late(broker.port(), "late-watcher");
    ASSERT_TRUE(late.wait_connected(5000));
    // Five meters with six configs each and three states make 33. It is a lower bound because
    // messages on other topics are counted as well.
    ASSERT_TRUE(late.wait_for([](const auto& m) { return m.size() >= 5 * 6 + 3; }, 5000));
    for (int i = 0; i < 5; ++i) {
        const std::string secondary = std::to_string(30000000 + i) + "-XYZ-1-4";
        int configs = 0, states = 0;
        for (const ReceivedMessage& m : late.messages()) {
            // The form with an underscore is found in config topics; state topics have a slash
            // after tarvostudio and are compared in full on the next line.
            configs += m.topic.find("tarvostudio_" + std::to_string(30000000 + i)) != std::string::npos;
            states += m.topic == "tarvostudio/" + secondary + "/state";
        }
        EXPECT_EQ(configs, 6) << secondary;
        // The first two meters lost their state but must still have their configs, or they would
        // stay unknown to discovery until the next readout.
        EXPECT_EQ(states, i < 2 ? 0 : 1) << secondary;
    }
}

TEST_F(PublisherBrokerTest, WhileTheBrokerIsAwayAPasssHealthReplacesTheQueuedOnesOfItsBus) {
    Broker broker(dir, "", true);
    ASSERT_TRUE(broker.start());
    Subscriber subscriber(broker.port(), "watcher");
    ASSERT_TRUE(subscriber.wait_connected(5000));
    // The broker goes away before the publisher starts, so all three passes of both buses have to
    // queue. The subscriber comes back by itself once the broker is started again.
    broker.stop();
    Publisher* p = publisher_start(settings_for(broker.port()), log.log());
    const std::string meter = secondary_of("12345678", 4);
    for (int pass = 1; pass <= 3; ++pass) {
        for (const char* bus : {"hall-a", "hall-b"}) {
            PublishDeviceHealth health;
            // bus is a plain char pointer; making a std::string of one side compares the text
            // instead of the addresses.
            health.secondary = bus == std::string("hall-a") ? meter : "99999999-XYZ-1-4";
            // The number of the pass travels in the payload, so a received health message tells
            // which pass it came from.
            health.attempts = pass;
            publisher_pass(*p, {bus, pass, "", "", 1, 1, {health}});
        }
    }
    ASSERT_TRUE(broker.start());
    EXPECT_EQ(publisher_flush(*p, 10000), 0) << log.all();
    publisher_stop(p);
    const std::string health_a = "tarvostudio/" + meter + "/health";
    const std::string health_b = "tarvostudio/99999999-XYZ-1-4/health";
    // A pass's health follows its bus state: wait for the last pass's of both buses.
    ASSERT_TRUE(subscriber.wait_for(
        [&](const auto& m) {
            int states = 0;
            bool health_of_a = false, health_of_b = false;
            for (const ReceivedMessage& r : m) {
                states += r.topic == "tarvostudio/bus/hall-b/state";
                health_of_a = health_of_a || r.topic == health_a;
                health_of_b = health_of_b || r.topic == health_b;
            }
            // hall-b is the second bus in each pass, so its third state belongs to the very last
            // pass queued. Bus states are not replaced: all three arrive, while health is kept for
            // the latest pass only.
            return states == 3 && health_of_a && health_of_b;
        },
        10000));
    std::map<std::string, std::vector<int>> attempts;
    for (const ReceivedMessage& m : subscriber.messages()) {
        if (m.topic == health_a || m.topic == health_b) attempts[m.topic].push_back(nlohmann::json::parse(m.payload)["attempts"]);
    }
    // One element with the value 3, not three elements: a single health message came, and it was
    // from the last pass.
    EXPECT_EQ(attempts[health_a], std::vector<int>{3});
    EXPECT_EQ(attempts[health_b], std::vector<int>{3});
}

TEST_F(PublisherBrokerTest, ATlsBrokerWhoseCertificateTheCaDoesNotSignIsRefused) {
    const std::string ssl = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 ";
    const bool made =
        run_shell("cd " + dir + " && " + ssl + "-keyout ca.key -out ca.pem -subj /CN=test-ca >/dev/null 2>&1") &&
        run_shell("cd " + dir + " && " + ssl + "-keyout other.key -out other.pem -subj /CN=other-ca >/dev/null 2>&1") &&
        run_shell("cd " + dir +
                  " && openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout server.key "
                  "-out server.csr -subj /CN=127.0.0.1 >/dev/null 2>&1") &&
        run_shell("cd " + dir + " && printf 'subjectAltName=IP:127.0.0.1\\n' > san.ext && openssl x509 -req "
                  "-in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -extfile san.ext "
                  "-out server.pem >/dev/null 2>&1");
    if (!made) GTEST_SKIP() << "openssl cannot make the test certificates (scripts/setup installs openssl)";
    Broker broker(dir, "cafile " + dir + "/ca.pem\ncertfile " + dir + "/server.pem\nkeyfile " + dir + "/server.key\n");
    ASSERT_TRUE(broker.start());
    MqttSettings s = settings_for(broker.port());
    s.tls = true;
    // The publisher is given the authority that did not sign the broker's certificate, so the
    // handshake has to fail on its side.
    s.ca_file = dir + "/other.pem";
    Publisher* refused = publisher_start(s, log.log());
    ASSERT_NE(refused, nullptr);
    publisher_readout(*refused, readout_of({kHeatTelegram}));
    EXPECT_TRUE(log.wait_for("certificate verify failed", 5000)) << log.all();
    // Looked up without waiting, so this text has to be in the log by the time the certificate
    // error is.
    EXPECT_TRUE(log.has("cannot connect to 127.0.0.1:" + std::to_string(broker.port()) + ": A TLS error occurred."))
        << log.all();
    EXPECT_EQ(publisher_flush(*refused, 300), 1);
    publisher_stop(refused);

    // Apart from the client id, only the authority changes. That this publisher gets through shows
    // that the wrong authority was the cause.
    s.ca_file = dir + "/ca.pem";
    s.client_id = "tarvostudio-test-2";
    Publisher* accepted = publisher_start(s, log.log());
    publisher_readout(*accepted, readout_of({kHeatTelegram}));
    EXPECT_EQ(publisher_flush(*accepted, 5000), 0) << log.all();
    publisher_stop(accepted);
}

}  // namespace
