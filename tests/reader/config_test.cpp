// The service's config: what it takes, where its paths lead, and every refusal named by its
// line and key before anything is sent.
#include <gtest/gtest.h>

#include <fstream>

#include "reader/reader_config.h"
#include "test_support.h"

namespace {

// The first device has no recipe and the second has one, so the tests can tell both by index. The
// recipe's ci and records are hex text, and its 69m is an interval of its own beside the bus's.
constexpr const char* kInventory = R"({"format": 1, "type": "tarvo-bus-inventory", "devices": [
  {"secondary": "45712309-QQX-20-4", "primary": 3, "baud": 2400},
  {"secondary": "21040117-PLM-30-0", "primary": 1, "baud": 9600,
   "recipe": {"readouts": [{"keep": 1}, {"send": {"ci": "51", "records": "0F 02"}, "keep": 1}], "every": "69m"}}
]})";

// A scratch folder holding the two inventories that the configs name without a folder. Finding
// them shows that such names are taken from the config's folder and not from the working
// directory.
struct ConfigFolder {
    std::string dir = make_scratch_dir("reader-config");
    ConfigFolder() {
        std::ofstream(dir + "/hall-a.json") << kInventory;
        std::ofstream(dir + "/empty.json") << R"({"format": 1, "type": "tarvo-bus-inventory", "devices": []})";
    }
    // Each call overwrites reader.ini. The temporary stream is closed at the end of its statement,
    // so the reader finds the whole text. The error is worded with the bare file name, so the
    // expected texts need not hold the scratch folder; it is emptied on success.
    bool parse(const std::string& text, ReaderConfig& config, std::string& error_text) {
        std::ofstream(dir + "/reader.ini") << text;
        ConfigError error;
        const bool ok = read_reader_config(dir + "/reader.ini", config, error);
        error_text = ok ? "" : config_error_text("reader.ini", error);
        return ok;
    }
};

const std::string kGoodBus = "[bus hall-a]\ndevice = /dev/ttyUSB0\ninventory = hall-a.json\nevery = 15m\n";

// The text mixes what a config may hold: capitals in section and key names, comments after a value
// or a heading, a comment line, and a device with colons in it.
TEST(ReaderConfig, TheIssuesExampleIsReadWithPathsBesideTheConfig) {
    ConfigFolder folder;
    ReaderConfig config;
    std::string error;
    ASSERT_TRUE(folder.parse("[Store]\nSQLite = readings.db        ; the read-bus store\n"
                             "[bus hall-a]                ; one section per bus\n"
                             "device = tcp:127.0.0.1:10001\nbaud = 9600\ntiming = fast\n"
                             "inventory = hall-a.json\nevery = 1h30m\n# a comment\nretries = 2\n",
                             config, error))
        << error;
    EXPECT_EQ(config.sqlite, folder.dir + "/readings.db");
    ASSERT_EQ(config.buses.size(), 1u);
    const ReaderBus& bus = config.buses[0];
    EXPECT_EQ(bus.name, "hall-a");
    EXPECT_EQ(bus.device, "tcp:127.0.0.1:10001");
    EXPECT_EQ(bus.baud, 9600);
    EXPECT_EQ(bus.settings.timing, TimingMode::fast);
    EXPECT_EQ(bus.settings.retries, 2);
    // 1h30m is 90 minutes, 5,400,000 ms.
    EXPECT_EQ(bus.every_ms, 90 * 60 * 1000);
    ASSERT_EQ(bus.devices.size(), 2u);
    // recipes runs beside devices: entry 0 belongs to the meter without a recipe and exists all
    // the same, as one not given.
    EXPECT_FALSE(bus.recipes[0].given());
    ASSERT_EQ(bus.recipes[1].readouts.size(), 2u);
    // "51" is read as hex: 0x51, which is 81 in decimal.
    EXPECT_EQ(bus.recipes[1].readouts[1].ci, 0x51);
    EXPECT_EQ(bus.recipes[1].readouts[1].data, (std::vector<uint8_t>{0x0F, 0x02}));
    // From the recipe's own 69m: 4,140,000 ms, not the bus's 5,400,000.
    EXPECT_EQ(bus.recipes[1].every_ms, 69 * 60 * 1000);
}

#ifdef TARVO_HAVE_MQTT
TEST(ReaderConfig, AnMqttSectionIsReadWithItsPathsBesideTheConfig) {
    ConfigFolder folder;
    // The file ends in a line break, which must not become part of the password read from it.
    std::ofstream(folder.dir + "/mqtt-password") << "s3cret\n";
    ReaderConfig config;
    std::string error;
    ASSERT_TRUE(folder.parse("[store]\nsqlite = r.db\n" + kGoodBus +
                                 "[MQTT]\nhost = 127.0.0.1\nport = 1884\ndiscovery = no\nuser = meters\n"
                                 "password_file = mqtt-password ; its first line\n",
                             config, error))
        << error;
    ASSERT_TRUE(config.mqtt);
    EXPECT_EQ(config.mqtt->host, "127.0.0.1");
    EXPECT_EQ(config.mqtt->port, 1884);
    EXPECT_EQ(config.mqtt->prefix, "tarvostudio");
    EXPECT_EQ(config.mqtt->discovery, "");
    EXPECT_EQ(config.mqtt->password, "s3cret");
    // The same config object is filled again, so this also checks that an [mqtt] section read
    // earlier does not stay behind when the new text has none.
    ASSERT_TRUE(folder.parse("[store]\nsqlite = r.db\n" + kGoodBus, config, error)) << error;
    EXPECT_FALSE(config.mqtt);
}
#endif

TEST(ReaderConfig, ABadConfigIsRefusedWithItsLineAndKey) {
    const std::string store = "[store]\nsqlite = r.db\n";
    struct Case {
        const char* name;
        std::string text;
        // The start of the message, not always all of it. A trailing blank marks a message that
        // goes on with the inventory's path.
        std::string error;
    };
    const Case cases[] = {
        {"no store", kGoodBus, "reader.ini: no store: give [store] with sqlite = FILE or json_lines = FILE"},
        {"no bus", store, "reader.ini: no bus: give at least one [bus NAME] section"},
        {"a key before a section", "sqlite = r.db\n" + store + kGoodBus,
         "reader.ini line 1, key sqlite: comes before any section: put it under [store] or [bus NAME]"},
        {"an unknown section", store + "[buses]\n", "reader.ini line 3, key [buses]: unknown section: the config has [store], [bus NAME] and [mqtt]"},
        {"a bus without a name", store + "[bus]\n", "reader.ini line 3, key [bus]: give the bus a name: [bus hall-a]"},
        {"a bus's name with a blank", store + "[bus hall a]\n",
         "reader.ini line 3, key [bus hall a]: a bus's name is letters, digits, '-', '_' and '.', not \"hall a\""},
        {"an unknown key", store + kGoodBus + "speed = 2400\n",
         "reader.ini line 7, key speed: unknown key: a bus takes device, baud, timing, extra_wait_ms, retries, inventory, every"},
        {"a key twice", store + kGoodBus + "every = 5m\n", "reader.ini line 7, key every: given twice: give each key once"},
        {"a line that is neither", store + "just words\n", "reader.ini line 3: a line is [section], key = value or a comment"},
        {"a bad rate", store + kGoodBus + "baud = 2401\n",
         "reader.ini line 7, key baud: must be one of the rates 300 600 1200 2400 4800 9600 19200 38400, not \"2401\""},
        {"a bad timing", store + kGoodBus + "timing = quick\n", "reader.ini line 7, key timing: must be standard or fast, not \"quick\""},
        {"an interval without unit", store + "[bus hall-a]\ndevice = /dev/ttyUSB0\ninventory = hall-a.json\nevery = 15\n",
         "reader.ini line 6, key every: must be a duration of 1s to 7d such as 90s, 15m, 1h30m, not \"15\""},
        {"repeats out of range", store + kGoodBus + "retries = 4\n", "reader.ini line 7, key retries: must be a number from 0 to 3, not \"4\""},
        {"a missing key", store + "[bus hall-a]\ndevice = /dev/ttyUSB0\nevery = 15m\n",
         "reader.ini line 3, key inventory: missing in [bus hall-a]: every bus needs device, inventory and every"},
        {"a bus twice", store + kGoodBus + "[bus hall-a]\n", "reader.ini line 7, key [bus hall-a]: bus hall-a is given twice (first at line 3)"},
        {"one line, two buses", store + kGoodBus + "[bus hall-b]\ndevice = /dev/ttyUSB0\ninventory = hall-a.json\nevery = 5m\n",
         "reader.ini line 7, key device: [bus hall-b]: /dev/ttyUSB0 is bus hall-a's line already: one line, one bus"},
        {"an inventory that is missing", store + "[bus hall-a]\ndevice = d\ninventory = nowhere.json\nevery = 15m\n",
         "reader.ini line 3, key inventory: [bus hall-a]: "},
        {"an empty inventory", store + "[bus hall-a]\ndevice = d\ninventory = empty.json\nevery = 15m\n",
         "reader.ini line 3, key inventory: [bus hall-a]: "},
#ifdef TARVO_HAVE_MQTT
        // [mqtt] by the publisher's rules, named by the config's own lines.
        {"[mqtt] without a host", store + kGoodBus + "[mqtt]\nport = 1884\n",
         "reader.ini line 8, key host: missing; [mqtt] names the broker's host"},
        {"an empty [mqtt]", store + "[mqtt]\n" + kGoodBus, "reader.ini line 3, key host: missing; [mqtt] names the broker's host"},
        {"[mqtt] with a bad port", store + "[mqtt]\nhost = 127.0.0.1\nPort = 18x\n" + kGoodBus,
         "reader.ini line 5, key port: takes a whole number from 1 to 65535, not \"18x\""},
        {"[mqtt] with a password", store + "[mqtt]\nhost = b\nuser = u\npassword = secret\n" + kGoodBus,
         "reader.ini line 6, key password: a password is not kept in this file"},
        {"[mqtt] with an unknown key", store + "[mqtt]\nhost = b\nspeed = 3\n" + kGoodBus,
         "reader.ini line 5, key speed: not a key of [mqtt] (host, port,"},
        {"[mqtt] with a key twice", store + "[mqtt]\nhost = b\nHOST = c\n" + kGoodBus,
         "reader.ini line 5, key host: given twice (also on line 4)"},
        {"[mqtt] with a CA file that is missing", store + "[mqtt]\nhost = b\nca_file = nowhere.pem\n" + kGoodBus,
         "reader.ini line 5, key ca_file: cannot read \""},
        {"[mqtt] twice", store + "[mqtt]\nhost = b\n" + kGoodBus + "[mqtt]\nhost = c\n",
         "reader.ini line 9, key [mqtt]: given twice (first at line 3): give [mqtt] once"},
#endif
    };
    ConfigFolder folder;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ReaderConfig config;
        std::string error;
        EXPECT_FALSE(folder.parse(c.text, config, error));
        // The inventory's own reason follows its path, which holds the scratch folder.
        EXPECT_EQ(error.substr(0, c.error.size()), c.error);
        // back() needs an expected text that is not empty, which holds for each case in the table.
        if (c.error.back() == ' ') {
            EXPECT_NE(error.find(folder.dir), std::string::npos) << error;
        }
    }
}

}  // namespace
