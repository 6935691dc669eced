// The messages of readouts and passes: configs only for records sent, keys that survive a
// reordering or a split, a silent meter offline, a replaced one retired.
#include "publish/ha_messages.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>

#include "mbus/decode/makers.h"
#include "readout_fixture.h"

namespace {

// A heat meter's records, one string each.
const std::vector<std::string> kHeatRecords = {
    "0C 06 78 56 34 12", "0C 13 45 23 01 00", "0B 2D 52 01 00", "0A 5A 52 06",
    "4C 06 00 12 04 00", "42 6C 01 31",        "1B 2D 98 01 00", "04 7C 03 6D 68 4F 47 04 00 00",
};

// Takes records from "from" up to but not including "to", which must not exceed the size. Each
// record is followed by a space, so a caller can append more bytes directly, as in joined(...) +
// "1F".
std::string joined(const std::vector<std::string>& records, std::size_t from, std::size_t to) {
    std::string out;
    for (std::size_t i = from; i < to; ++i) out += records[i] + " ";
    return out;
}

// One batch of messages sorted by topic. A topic sent twice in a batch can be in both sets; last
// then tells which payload a broker would be left with.
struct Published {
    std::set<std::string> configs;  // topics of configs with a payload
    std::set<std::string> removed;  // topics given an empty payload
    std::map<std::string, std::string> last;  // topic -> last payload
};

Published sort_out(const std::vector<MqttMessage>& messages) {
    Published p;
    for (const MqttMessage& m : messages) {
        // Checked here so that every test that sorts its messages also checks that they are
        // retained.
        EXPECT_TRUE(m.retain) << m.topic;
        const bool config = m.topic.find("/config") != std::string::npos;
        if (config && !m.payload.empty()) p.configs.insert(m.topic);
        // An empty retained payload makes an MQTT broker drop what it kept for the topic, so this
        // is how the tests recognise a removal.
        if (m.payload.empty()) p.removed.insert(m.topic);
        p.last[m.topic] = m.payload;
    }
    return p;
}

std::set<std::string> state_keys(const std::string& payload) {
    std::set<std::string> keys;
    const nlohmann::json state = nlohmann::json::parse(payload);
    for (const auto& [key, value] : state.items()) {
        // read_at belongs to no record, so it is left out to make the keys comparable with the
        // records sent.
        if (key != "read_at") keys.insert(key);
    }
    return keys;
}

// GoogleTest builds a new fixture for each test, so each starts with nothing announced. Within a
// test the announcements and notes carry over from one publish() to the next, so the order of the
// calls is part of what is tested.
class HaMessagesTest : public ::testing::Test {
protected:
    Announcements a{"tarvostudio", "homeassistant"};
    std::vector<std::string> notes;
    // Must stay above the two topics: members are initialised in the order of their declaration,
    // and both topics are built from this one.
    const std::string meter = secondary_of("12345678", 4);
    const std::string state_topic = "tarvostudio/" + meter + "/state";
    const std::string availability_topic = "tarvostudio/" + meter + "/availability";

    Published publish(const PublishReadout& r) { return sort_out(readout_messages(a, r, notes)); }
};

TEST_F(HaMessagesTest, EveryRecordSentHasOneConfigAndItsValueAndNoOtherGetsOne) {
    const Published first = publish(readout_of({joined(kHeatRecords, 0, 8)}));
    const std::set<std::string> keys = state_keys(first.last.at(state_topic));
    EXPECT_EQ(keys.size(), kHeatRecords.size());
    std::set<std::string> expected_configs;
    for (const std::string& key : keys) {
        // Config topics write the device in lowercase with underscores, while the state topic uses
        // the secondary address as it is.
        expected_configs.insert("homeassistant/sensor/tarvostudio_12345678_xyz_1_4/" + key + "/config");
    }
    std::set<std::string> meter_configs;
    for (const std::string& topic : first.configs) {
        // The first readout also brings the configs of the bus, which have to be set apart before
        // the sets are compared.
        if (topic.find("/tarvostudio_12345678_xyz_1_4/") != std::string::npos) meter_configs.insert(topic);
    }
    EXPECT_EQ(meter_configs, expected_configs);
    // Eight records and three bus entities make eleven configs.
    EXPECT_EQ(first.configs.size(), expected_configs.size() + 3);  // and the bus's, named by the device
    EXPECT_EQ(first.last.at(availability_topic), "online");
    // Any of the meter's configs would do, since the checks below concern the device they share;
    // the set gives the first by topic.
    const nlohmann::json config = nlohmann::json::parse(first.last.at(*expected_configs.begin()));
    EXPECT_EQ(config["device"]["via_device"], "tarvostudio_bus_hall_a");
    EXPECT_EQ(config["device"]["manufacturer"], "XYZ");
    EXPECT_EQ(config["device"]["model"], "version 1");
    EXPECT_EQ(config["device"]["name"], "Heat (outlet) 12345678");
    EXPECT_EQ(config["availability_mode"], "all");

    // The next readout of the same records makes no config again.
    const Published second = publish(readout_of({joined(kHeatRecords, 0, 8)}));
    EXPECT_TRUE(second.configs.empty());
    EXPECT_EQ(state_keys(second.last.at(state_topic)), keys);
}

TEST_F(HaMessagesTest, KeysStayWhenTheMeterReordersOrSplitsItsRecords) {
    const Published first = publish(readout_of({joined(kHeatRecords, 0, 8)}));
    const std::set<std::string> keys = state_keys(first.last.at(state_topic));
    // The same eight records from last to first: a key that depended on a record's position would
    // change here and bring new configs.
    std::vector<std::string> reversed(kHeatRecords.rbegin(), kHeatRecords.rend());
    const Published reordered = publish(readout_of({joined(reversed, 0, 8)}));
    EXPECT_TRUE(reordered.configs.empty());
    EXPECT_EQ(state_keys(reordered.last.at(state_topic)), keys);
    // Over two telegrams, the first announcing the second.
    const Published split = publish(readout_of({joined(kHeatRecords, 0, 3) + "1F", joined(kHeatRecords, 3, 8)}));
    EXPECT_TRUE(split.configs.empty());
    // Neither the closing 1F nor the place in a second telegram may alter a key: three records and
    // five give the same eight keys as one telegram.
    EXPECT_EQ(state_keys(split.last.at(state_topic)), keys);
}

TEST_F(HaMessagesTest, ATelegramThatRepeatsARecordKeepsItUnderItsNumber) {
    // Both records start with 0C 06 and differ only in their value, so the second would overwrite
    // the first under a shared key. The number of its telegram tells it apart.
    const Published p = publish(readout_of({"0C 06 78 56 34 12", "0C 06 11 11 11 11"}));
    EXPECT_EQ(state_keys(p.last.at(state_topic)), (std::set<std::string>{"energy", "energy_telegram_2"}));
}

TEST_F(HaMessagesTest, AMeterThatDoesNotAnswerTurnsOfflineUnderItsTopics) {
    publish(readout_of({joined(kHeatRecords, 0, 2)}));
    PublishReadout silent;
    silent.bus = "hall-a";
    silent.secondary = meter;
    silent.primary = 1;
    // The readout carries no records, only the meter's address and the fact that it wasn't read
    // whole.
    silent.read_whole = false;
    const std::vector<MqttMessage> messages = readout_messages(a, silent, notes);
    // Exactly one message: the last state isn't sent again or cleared, only the availability
    // changes.
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].topic, availability_topic);
    EXPECT_EQ(messages[0].payload, "offline");
}

TEST_F(HaMessagesTest, AMeterReplacedAtItsPrimaryAddressRetiresTheOldEntities) {
    const Published old_meter = publish(readout_of({joined(kHeatRecords, 0, 3)}));
    // Neither readout names a primary address, so both meters stand at the same default one and
    // the second takes the first's place.
    const Published replaced = publish(readout_of({"0C 13 45 23 01 00"}, "87654321", 7));
    EXPECT_EQ(replaced.removed.count(state_topic), 1u);
    EXPECT_EQ(replaced.removed.count(availability_topic), 1u);
    int retired = 0;
    for (const std::string& topic : old_meter.configs) {
        const bool of_the_meter = topic.find("/tarvostudio_12345678_xyz_1_4/") != std::string::npos;
        // The first readout's configs are the meter's three and the bus's three; only the meter's
        // may be removed.
        EXPECT_EQ(replaced.removed.count(topic), of_the_meter ? 1u : 0u) << topic;  // the bus stays
        retired += of_the_meter;
    }
    // Guards the loop above: had the filter matched no topic, its checks would pass without one
    // retired entity.
    EXPECT_EQ(retired, 3);
    // The new meter's single record brings the only config, as the bus was announced with the old
    // meter.
    EXPECT_EQ(replaced.configs, (std::set<std::string>{"homeassistant/sensor/tarvostudio_87654321_xyz_1_7/volume/config"}));
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_NE(notes[0].find("87654321-XYZ-1-7 in place of 12345678-XYZ-1-4"), std::string::npos) << notes[0];
}

TEST_F(HaMessagesTest, AMeterMovedToAnotherAddressIsNotRetiredByTheNextAtItsOldOne) {
    publish(readout_of({"0C 06 78 56 34 12"}, "12345678", 4, 1));
    // The same meter now answers at address 2, so address 1 no longer counts as its place.
    // Otherwise the next meter found at 1 would remove the entities of one that is still being
    // read.
    publish(readout_of({"0C 06 78 56 34 12"}, "12345678", 4, 2));
    const Published next = publish(readout_of({"0C 13 45 23 01 00"}, "87654321", 7, 1));
    EXPECT_TRUE(next.removed.empty());
}

TEST_F(HaMessagesTest, APassMakesTheBusEntitiesOnceAndItsStateEachTime) {
    // Ten devices listed and nine read; the second time is the end of the pass, which is what
    // last_pass has to show.
    PublishPass pass{"hall-a", 1, "2027-01-01T00:00:00Z", "2027-01-01T00:01:00Z", 10, 9, {}};
    const std::vector<MqttMessage> messages = pass_messages(a, pass);
    const Published first = sort_out(messages);
    EXPECT_EQ(first.configs, (std::set<std::string>{"homeassistant/sensor/tarvostudio_bus_hall_a/last_pass/config",
                                                    "homeassistant/sensor/tarvostudio_bus_hall_a/devices_read/config",
                                                    "homeassistant/sensor/tarvostudio_bus_hall_a/devices_listed/config"}));
    const nlohmann::json state = nlohmann::json::parse(first.last.at("tarvostudio/bus/hall-a/state"));
    EXPECT_EQ(state["devices_read"], 9);
    EXPECT_EQ(state["devices_listed"], 10);
    EXPECT_EQ(state["last_pass"], "2027-01-01T00:01:00Z");
    pass.pass = 2;
    EXPECT_TRUE(sort_out(pass_messages(a, pass)).configs.empty());
    // Gives the three bus configs again although they are already announced, unlike
    // pass_messages(), which leaves them out.
    EXPECT_EQ(all_configs(a).size(), 3u);
    // A meter of the bus read before the pass ends finds its bus announced already.
    Announcements fresh{"tarvostudio", "homeassistant"};
    const std::vector<MqttMessage> readout = readout_messages(fresh, readout_of({"0C 06 78 56 34 12"}), notes);
    ASSERT_GE(readout.size(), 4u);
    // The bus comes first because the meter's configs refer to it as their via_device.
    EXPECT_EQ(readout[0].topic, "homeassistant/sensor/tarvostudio_bus_hall_a/last_pass/config");
    EXPECT_TRUE(sort_out(pass_messages(fresh, pass)).configs.empty());
}

TEST_F(HaMessagesTest, AMetersHealthGoesOnItsTopicWithOneEntityOnceItHasAnswered) {
    const std::string health_topic = "tarvostudio/" + meter + "/health";
    const std::string health_config = "homeassistant/sensor/tarvostudio_12345678_xyz_1_4/line_health/config";
    PublishDeviceHealth slow{meter, "slow meter", "it answers late", 2, 2, 0.0, 1077, 1080, 1300};
    // The pass holds its own copy of the health entry, so later changes are made to pass.health[0]
    // and not to slow.
    PublishPass pass{"hall-a", 1, "", "", 1, 1, {slow}};
    // Not answered yet: the health alone, under the listed address, without an entity.
    Published p = sort_out(pass_messages(a, pass));
    EXPECT_EQ(p.configs.count(health_config), 0u);
    ASSERT_EQ(p.last.count(health_topic), 1u);
    const nlohmann::json health = nlohmann::json::parse(p.last.at(health_topic));
    EXPECT_EQ(health["verdict"], "slow meter");
    EXPECT_EQ(health["answer_max_ms"], 1080);
    EXPECT_EQ(health["answer_wait_ms"], 1300);

    // The readout makes the meter known as a device, so the next pass can give its health an
    // entity.
    publish(readout_of({"0C 06 78 56 34 12"}));
    pass.pass = 2;
    // A time of -1 means none was measured and has to reach the JSON as null, not as a number.
    pass.health[0].answer_median_ms = pass.health[0].answer_max_ms = -1;
    p = sort_out(pass_messages(a, pass));
    ASSERT_EQ(p.configs.count(health_config), 1u);
    const nlohmann::json config = nlohmann::json::parse(p.last.at(health_config));
    EXPECT_EQ(config["state_topic"], health_topic);
    // State and attributes read the same topic, so one health message serves both.
    EXPECT_EQ(config["json_attributes_topic"], health_topic);
    EXPECT_EQ(config["entity_category"], "diagnostic");
    EXPECT_EQ(config["device"]["identifiers"][0], "tarvostudio_12345678_xyz_1_4");
    EXPECT_TRUE(nlohmann::json::parse(p.last.at(health_topic))["answer_max_ms"].is_null());
    pass.pass = 3;
    EXPECT_TRUE(sort_out(pass_messages(a, pass)).configs.empty());

    // Replaced: the health entity goes with the others.
    const Published replaced = publish(readout_of({"0C 13 45 23 01 00"}, "87654321", 7));
    EXPECT_EQ(replaced.removed.count(health_config), 1u);
    // The health topic isn't a config, yet it has to be emptied too, or the broker would keep the
    // old meter's verdict.
    EXPECT_EQ(replaced.removed.count(health_topic), 1u);
}

// A value that a maker's file lays out in the data after DIF 0F is a number with its unit; the
// maker's data itself stays its bytes.
TEST_F(HaMessagesTest, AMakersFileFieldIsPublishedAsANumberWithItsUnit) {
    auto tables = std::make_shared<MakerTables>();
    std::string error;
    ASSERT_TRUE(parse_maker_file("tarvostudio-makers 1\nmaker XYZ\nblock lead=A5\n"
                                 "field at=1 type=int16 quantity=\"Flow temperature\" unit=\"\xC2\xB0" "C\" scale=-2 "
                                 "name=\"Flow temp.\"\n",
                                 "layout.makers", *tables, error))
        << error;
    // The tables are installed for the whole process, not for this fixture. They are taken out
    // right after the publish, before the parsing and lookups below that can throw, so that later
    // tests decode without them.
    install_maker_tables(tables);
    const Published p = publish(readout_of({"0C 06 78 56 34 12 0F A5 34 F2"}));
    install_maker_tables(nullptr);
    const nlohmann::json state = nlohmann::json::parse(p.last.at(state_topic));
    // The field starts at byte 1, after the lead A5. Bytes 34 F2 with the low byte first are F234,
    // as a signed 16-bit number -3532, and scale -2 makes it -35.32.
    EXPECT_EQ(state["flow_temperature"], -35.32);
    EXPECT_EQ(state["manufacturer_data"], "a534f2");
    // The key comes from the field's quantity, "Flow temperature", not from its name, "Flow
    // temp.".
    const nlohmann::json config = nlohmann::json::parse(
        p.last.at("homeassistant/sensor/tarvostudio_12345678_xyz_1_4/flow_temperature/config"));
    // The literal is split before the C because a hex escape takes every hex digit that follows it
    // and would swallow the letter.
    EXPECT_EQ(config["unit_of_measurement"], "\xC2\xB0" "C");
    EXPECT_EQ(config["device_class"], "temperature");
    EXPECT_EQ(config["state_class"], "measurement");
}

TEST_F(HaMessagesTest, WithoutDiscoveryOnlyStatesAndAvailabilityArePublished) {
    // An empty discovery prefix turns the configs off.
    a.discovery.clear();
    const Published p = publish(readout_of({joined(kHeatRecords, 0, 8)}));
    EXPECT_TRUE(p.configs.empty());
    // The eight records share one state topic, and the availability is the second.
    EXPECT_EQ(p.last.size(), 2u);
    PublishPass pass{"hall-a", 1, "", "", 1, 1, {}};
    // Only the state of the bus is left of the pass.
    EXPECT_EQ(pass_messages(a, pass).size(), 1u);
}

TEST(TopicLevelTest, KeepsNoCharacterThatCouldReachAnotherTopic) {
    EXPECT_EQ(topic_level("45712309-QQX-20-4"), "45712309-QQX-20-4");
    // Each character is replaced by its own underscore, so "+#" gives two. A slash would start a
    // new topic level, and + and # are MQTT's wildcards.
    EXPECT_EQ(topic_level("a/b+#c d"), "a_b__c_d");
    // An empty name still fills its level, so the topic keeps its shape.
    EXPECT_EQ(topic_level(""), "_");
}

}  // namespace
