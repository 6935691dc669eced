#pragma once
// Where and how the readings are published over MQTT: the [mqtt] section of a configuration
// file in the settings file's form (docs/mqtt.md, key by key).
#include <string>
#include <vector>

#include "platform/profile.h"

struct MqttSettings {
    std::string host;
    int port = 1883;  // 8883 when TLS is on and no port is given
    std::string prefix = "tarvostudio";
    std::string discovery = "homeassistant";  // empty: no discovery
    std::string client_id;                    // empty: "tarvostudio-" and the host name
    bool tls = false;
    std::string ca_file;  // empty with TLS: the system's certificates
    std::string cert_file, key_file;
    std::string user;
    // From a file or the environment only; never written anywhere.
    std::string password;
    int qos = 2;
    int queue = 10000;       // readouts kept while the broker is away
    int reconnect_max_s = 60;  // the longest wait between two attempts to connect
    int keepalive_s = 60;
    bool operator==(const MqttSettings&) const = default;
};

struct MqttSettingsError {
    int line = 0;     // of the file, from 1; 0: the section as a whole
    std::string key;  // empty for a line that is no key
    std::string reason;
};
// "line N: KEY: reason".
std::string mqtt_settings_error_text(const MqttSettingsError& error);

// The section's lines into settings (a configuration file's own reader may gather them);
// relative paths are taken from base_dir (the file's folder, "" for the working one).
bool mqtt_settings_from_entries(const std::vector<ProfileEntry>& entries, const std::string& base_dir,
                                MqttSettings& settings, MqttSettingsError& error);

// The [mqtt] section of file. present is false when the file has none (no publishing); false with
// "FILE: line N: KEY: why" when the section is refused or the file cannot be read.
bool read_mqtt_settings(const std::string& file, MqttSettings& settings, bool& present, std::string& error);

// True for a topic of one or more levels without wildcards, empty levels or a NUL.
bool is_plain_topic(const std::string& topic);
