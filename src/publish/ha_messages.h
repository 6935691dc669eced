#pragma once
// The messages a readout or a pass summary makes: state and availability topics, and the Home
// Assistant discovery configs of the records a meter has sent, from what has been published
// before. Pure: no network, so the tests look at every message.
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "publish/publisher.h"

struct MqttMessage {
    std::string topic;
    std::string payload;
    bool retain = true;
};

// What has been published, by meter and by the place on a bus where a meter answers.
struct Announcements {
    Announcements() = default;
    Announcements(std::string prefix_, std::string discovery_) : prefix(std::move(prefix_)), discovery(std::move(discovery_)) {}
    std::string prefix;
    std::string discovery;  // empty: none
    struct Meter {
        std::set<std::string> keys;                 // of the records it has sent
        std::map<std::string, MqttMessage> configs;  // by key: their discovery configs
        std::string slot;            // where it answered last
        // Its device block, from the header of its last answer: for the entities made later.
        std::string id, manufacturer, medium_name, bus;
        int version = 0;
    };
    std::map<std::string, Meter> meters;           // by the secondary address of the topics
    std::map<std::string, std::string> slots;      // slot -> the secondary address answering there
    std::map<std::string, std::string> listed;     // bus and listed address -> that of the topics
    std::map<std::string, std::vector<MqttMessage>> buses;  // by bus: its entities' configs
    std::set<std::string> unclassed;               // quantities without a row, said once
};

// notes: lines for the log (a quantity without a class, a meter replaced).
std::vector<MqttMessage> readout_messages(Announcements& a, const PublishReadout& readout,
                                          std::vector<std::string>& notes);
// The bus's state, and each device's health on its meter's health topic.
std::vector<MqttMessage> pass_messages(Announcements& a, const PublishPass& pass);
// Every config announced so far, to send again after the broker lost its retained messages.
std::vector<MqttMessage> all_configs(const Announcements& a);

std::string service_availability_topic(const std::string& prefix);
// Letters, digits, "-", "_" and "." kept; any other character of a topic level becomes "_".
std::string topic_level(const std::string& text);
