#pragma once
// tarvo-reader's config: the store and one section per bus, in the settings file's INI form
// (docs/reader.md). Read whole and checked, the inventories with it, before anything is sent.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "mbus/commands/bus_settings.h"
#include "mbus/commissioning/bus_reading.h"
#include "mbus/commissioning/inventory.h"
#include "publish/mqtt_settings.h"

struct ReaderBus {
    std::string name;    // after "bus" in its section's name
    std::string device;  // a device path, tcp:HOST:PORT or rfc2217:HOST:PORT
    int baud = 2400;
    BusSettings settings;
    std::string inventory;  // its path, relative paths made relative to the config's folder
    int64_t every_ms = 0;
    std::string every;  // as the config gives it
    int line = 0;       // of its section, for messages
    // From the inventory: the devices in its order, with their recipes beside them.
    std::vector<BusDevice> devices;
    std::vector<ReadingRecipe> recipes;
};

struct ReaderConfig {
    std::string sqlite;      // the database of readings (docs/sqlite.md); "" none
    std::string json_lines;  // a file that each readout is appended to as one JSON line; "" none
    std::vector<ReaderBus> buses;
    // The [mqtt] section (docs/mqtt.md), when given: the readings published there too.
    std::optional<MqttSettings> mqtt;
    int mqtt_line = 0;  // of its section
};

struct ConfigError {
    int line = 0;     // 1-based; 0 for the file as a whole
    std::string key;  // "every", "[bus hall-a]"; empty for the whole file
    std::string reason;
};
// "FILE line 7, key every: REASON".
std::string config_error_text(const std::string& file, const ConfigError& error);

// The text of a config whose relative paths are relative to folder; the inventories are read
// and checked too. False with the first fault.
bool parse_reader_config(const std::string& text, const std::string& folder, ReaderConfig& config,
                         ConfigError& error);
// The file read and parsed.
bool read_reader_config(const std::string& file, ReaderConfig& config, ConfigError& error);
