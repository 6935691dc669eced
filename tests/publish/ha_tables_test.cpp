// The Home Assistant classes: the table of quantities held to the decoder's list, and what
// discovery says of each kind of record, as a table of records.
#include "publish/ha_tables.h"

#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <set>

#include "mbus/decode/decode_internal.h"
#include "publish/ha_messages.h"
#include "readout_fixture.h"

namespace {

// Every quantity name the decoder can give a record: those of its VIF tables, and those its
// typed records give by themselves (decoded here from one record of each kind).
std::set<std::string> decoder_quantities() {
    std::set<std::string> names;
    const DecodeTables& t = decode_tables();
    for (const auto& rows : {t.primary_descriptions, t.fd_descriptions, t.fb_descriptions}) {
        for (const TextRow& row : rows) {
            if (row.quantity) names.insert(row.quantity);
        }
    }
    const char* own_kinds[] = {
        "04 7C 03 70 6D 49 47 04 00 00",  // plain text of no quantity ("Imp")
        "04 7C 03 6D 68 4F 47 04 00 00",  // plain text that names one ("Ohm")
        "03 7F 56 34 12",                 // manufacturer-specific VIF
        "01 6F 05",                       // a code without meaning
        "0F 01 02",                       // the maker's data
        "1F 01",                          // the maker's data, more follows
        "3F 01",                          // a reserved special function
    };
    for (const char* records : own_kinds) {
        const Bytes bytes = telegram_of(records);
        RecordSpan spans[kRecordSpanCapacity];
        int count = 0;
        split_records(bytes.data(), static_cast<int>(bytes.size()), spans, kRecordSpanCapacity, count);
        auto record = std::make_unique<TypedRecord>();
        if (count > 0 && decode_typed_record(0, spans, bytes.data(), static_cast<int>(bytes.size()), *record)) {
            names.insert(record->quantity);
        }
    }
    return names;
}

TEST(QuantityTableTest, HasARowForEveryQuantityOfTheDecoderAndNoOther) {
    const std::set<std::string> decoder = decoder_quantities();
    for (const std::string& quantity : decoder) {
        EXPECT_NE(find_quantity_class(quantity), nullptr) << "no row for the decoder's quantity \"" << quantity << "\"";
    }
    std::set<std::string> rows;
    for (int i = 0; i < quantity_class_count(); ++i) {
        const std::string quantity = quantity_class(i).quantity;
        EXPECT_TRUE(rows.insert(quantity).second) << "two rows for \"" << quantity << "\"";
        EXPECT_TRUE(decoder.count(quantity)) << "a row for \"" << quantity << "\", which the decoder never gives";
    }
}

TEST(QuantityTableTest, EveryClassIsOneItsUnitsCanCarry) {
    // A device class that no unit of ours fits would never be published.
    std::set<std::string> unit_classes = {"volume"};  // "volume" stands for water, gas and plain volume
    for (const char* ours : {"Wh", "J", "m3", "m3/h", "kg", "W", "\xB0" "C", "bar", "s", "V", "A", "EUR", "varh", "var",
                             "VA", "%", "Hz", "dBm"}) {
        const UnitName* row = find_unit_name(ours);
        ASSERT_NE(row, nullptr) << ours;
        std::string classes = row->classes;
        for (std::size_t at = 0; at < classes.size();) {
            const std::size_t end = classes.find(' ', at);
            unit_classes.insert(classes.substr(at, end - at));
            at = end == std::string::npos ? classes.size() : end + 1;
        }
    }
    for (int i = 0; i < quantity_class_count(); ++i) {
        const QuantityClass& row = quantity_class(i);
        if (row.device_class) {
            EXPECT_TRUE(unit_classes.count(row.device_class)) << row.quantity;
        }
    }
}

struct ClassCase {
    const char* record;
    int medium;
    const char* device_class;  // "" for none
    const char* state_class;
    const char* unit;
    const char* state;  // the value as the state topic's JSON writes it
    bool diagnostic;
};

TEST(DiscoveryClassTest, ComesFromTheQuantityTheUnitAndTheMedium) {
    const ClassCase cases[] = {
        {"0C 06 78 56 34 12", 4, "energy", "total_increasing", "kWh", "12345678", false},
        {"0C 03 78 56 34 12", 4, "energy", "total_increasing", "kWh", "12345.678", false},
        {"0C 0E 78 56 34 12", 4, "energy", "total_increasing", "GJ", "12345.678", false},
        {"0C FB 01 78 56 34 12", 4, "energy", "total_increasing", "kWh", "12345678000", false},  // MWh/10
        {"0C 13 45 23 01 00", 7, "water", "total_increasing", "m³", "12.345", false},
        {"0C 13 45 23 01 00", 22, "water", "total_increasing", "m³", "12.345", false},
        {"0C 13 45 23 01 00", 3, "gas", "total_increasing", "m³", "12.345", false},
        {"0C 13 45 23 01 00", 4, "volume", "total_increasing", "m³", "12.345", false},
        {"0B 3B 21 03 00", 4, "volume_flow_rate", "measurement", "m³/h", "0.321", false},
        {"0B 2D 52 01 00", 4, "power", "measurement", "W", "15200", false},
        {"0A 5A 52 06", 4, "temperature", "measurement", "°C", "65.2", false},
        // A difference in K is no temperature to Home Assistant, which would read it as absolute.
        {"0A 62 34 02", 4, "", "measurement", "K", "23.4", false},
        {"0A 6A 34 02", 4, "pressure", "measurement", "bar", "23.4", false},
        {"0B 22 52 01 00", 4, "duration", "total_increasing", "s", "547200", false},
        // Stored values are no statistics; a maximum is a level.
        {"4C 06 00 12 04 00", 4, "energy", "", "kWh", "41200", false},
        {"1B 2D 98 01 00", 4, "power", "measurement", "W", "19800", false},
        // A unit Home Assistant has no class for: the unit alone.
        {"0B FB 26 52 01 00", 7, "", "measurement", "gal/h", "152", false},
        {"04 7C 03 6D 68 4F 47 04 00 00", 0, "", "measurement", "Ohm", "1095", false},
        {"04 7C 03 70 6D 49 00 14 00 00", 0, "", "", "Imp", "5120", false},
        {"02 FB 1A 13 02", 0, "humidity", "measurement", "%", "53.1", false},
        {"42 6C 01 31", 4, "", "", "", "\"2024-01-01\"", false},
        {"0C 78 66 11 80 48", 7, "", "", "", "48801166", true},
        {"01 FD 0E 03", 4, "", "", "", "3", true},
        {"03 7F 56 34 12", 4, "", "", "", "\"563412\"", false},
    };
    for (const ClassCase& c : cases) {
        Announcements a{"tarvostudio", "homeassistant"};
        std::vector<std::string> notes;
        const std::vector<MqttMessage> messages = readout_messages(a, readout_of({c.record}, "12345678", c.medium), notes);
        // The bus's three configs, then the record's, its state and availability.
        ASSERT_EQ(messages.size(), 6u) << c.record;
        const nlohmann::json config = nlohmann::json::parse(messages[3].payload);
        EXPECT_EQ(config.value("device_class", ""), c.device_class) << c.record;
        EXPECT_EQ(config.value("state_class", ""), c.state_class) << c.record;
        EXPECT_EQ(config.value("unit_of_measurement", ""), c.unit) << c.record;
        EXPECT_EQ(config.value("entity_category", "") == "diagnostic", c.diagnostic) << c.record;
        const nlohmann::json state = nlohmann::json::parse(messages[4].payload);
        const std::string key = config["value_template"].get<std::string>().substr(15);
        EXPECT_EQ(state[key.substr(0, key.find('\''))].dump(), c.state) << c.record;
        EXPECT_TRUE(notes.empty()) << c.record << ": " << notes.front();
    }
}

}  // namespace
