// The demo bus, which shows every feature of the tool, and generated buses for searches at
// scale.
#include <algorithm>
#include <cstdio>

#include "sim/sim_internal.h"

namespace {

// The maker's two converters, a heat meter in two telegrams, a water meter with BCD values
// and a gas meter whose number holds a letter (first digit 7, which no other device has, so
// a search finds it before it has to fix that digit).
constexpr const char* kDemoDevices = R"json({
  "devices": [
    {
      "name": "temperature-converter",
      "id": "21040117", "manufacturer": "PLM", "version": 30, "medium": 0, "primary": 1,
      "converter": {"sensor_type": 3, "temperature_offset": -12},
      "records": [
        {"dif": "04", "text": "Ohm", "value": 1095},
        {"dif": "02", "text": "Ohm", "vife": ["7A"], "value": 15},
        {"dif": "02", "vif": "66", "value": 224, "parameter": "temperature_offset"},
        {"dif": "41", "text": "Typ", "parameter": "sensor_type"},
        {"dif": "41", "vif": "67", "vife": ["7A"], "parameter": "temperature_offset"},
        {"dif": "01", "vif": "FD", "vife": ["0E"], "value": 3},
        {"dif": "02", "vif": "FD", "vife": ["17"], "value": 0}
      ]
    },
    {
      "name": "pulse-converter",
      "id": "21730342", "manufacturer": "PLM", "version": 10, "medium": 2, "primary": 2,
      "records": [
        {"dif": "04", "vif": "FD", "vife": ["3A"], "value": 48213},
        {"dif": "04", "vif": "6D", "value": "2024-05-14 09:30"},
        {"dif": "44", "vif": "FD", "vife": ["3A"], "value": 47000},
        {"dif": "42", "vif": "6C", "value": "2024-04-30"},
        {"dif": "01", "vif": "FD", "vife": ["0E"], "value": 2}
      ]
    },
    {
      "name": "heat-meter",
      "id": "45712309", "manufacturer": "QQX", "version": 20, "medium": 4, "primary": 3, "access": 17,
      "telegrams": [
        [
          {"dif": "0C", "vif": "06", "value": "00045678"},
          {"dif": "0C", "vif": "14", "value": "00123456"},
          {"dif": "0B", "vif": "2D", "value": "000152"},
          {"dif": "0B", "vif": "3B", "value": "000321"},
          {"dif": "0A", "vif": "5A", "value": "0652"},
          {"dif": "0A", "vif": "5E", "value": "0418"},
          {"dif": "0A", "vif": "62", "value": "0234"},
          {"dif": "04", "vif": "6D", "value": "2024-05-14 10:15"},
          {"dif": "1F"}
        ],
        [
          {"dif": "4C", "vif": "06", "value": "00041200"},
          {"dif": "42", "vif": "6C", "value": "2024-01-01"},
          {"dif": "8C", "dife": ["10"], "vif": "06", "value": "00030111"},
          {"dif": "8C", "dife": ["20"], "vif": "06", "value": "00015567"},
          {"dif": "CC", "dife": ["01"], "vif": "14", "value": "00110020"},
          {"dif": "1B", "vif": "2D", "value": "000198"},
          {"dif": "04", "text": "Imp", "value": 5120},
          {"dif": "03", "vif": "7F", "data": "56 34 12"},
          {"dif": "0F", "data": "01 02 03 04"}
        ]
      ]
    },
    {
      "name": "water-meter",
      "id": "48801166", "manufacturer": "QQW", "version": 33, "medium": 7, "primary": 4,
      "records": [
        {"dif": "0C", "vif": "13", "value": "00012345"},
        {"dif": "4C", "vif": "13", "value": "00011020"},
        {"dif": "42", "vif": "6C", "value": "2024-01-01"},
        {"dif": "0B", "vif": "3B", "value": "000000"},
        {"dif": "0C", "vif": "78", "value": "48801166"},
        {"dif": "02", "vif": "FD", "vife": ["17"], "value": 0}
      ]
    },
    {
      "name": "gas-meter",
      "id": "7b041520", "manufacturer": "QQG", "version": 5, "medium": 3, "primary": 5, "status": 4,
      "records": [
        {"dif": "0C", "vif": "13", "value": "00004711"},
        {"dif": "04", "vif": "6D", "value": "2024-05-14 08:00"}
      ]
    }
  ]
})json";

constexpr int kTemplates = 4;  // the generated devices copy the first four demo devices

}  // namespace

const char* sim_demo_devices_json() { return kDemoDevices; }

void sim_demo_bus(SimBus& bus, int baud) {
    std::string error;
    // The text is part of this program; a failure here is a fault of the text.
    if (!sim_load_devices(bus, kDemoDevices, baud, error)) {
        std::fprintf(stderr, "tarvo-sim: demo devices: %s\n", error.c_str());
        bus.devices.clear();
    }
}

bool sim_generate_bus(SimBus& bus, int count, uint64_t seed, int baud, std::string& error, bool hex_ids) {
    if (count < 1 || count > 250) {
        error = "--generate takes 1 to 250 devices";
        return false;
    }
    SimBus demo;
    sim_demo_bus(demo, baud);
    uint64_t rng = seed;
    std::vector<std::string> ids;
    std::vector<SimDevice> devices;
    while (static_cast<int>(devices.size()) < count) {
        // Most numbers share a prefix of 1..7 digits with an earlier one, so a search must
        // fix many digits before the devices come apart.
        std::string digits(8, '0');
        int keep = 0;
        if (!ids.empty() && sim_random_chance(rng, 0.8)) {
            digits = ids[sim_random_below(rng, static_cast<int>(ids.size()))];
            keep = 1 + sim_random_below(rng, 7);
        }
        static constexpr char kDigits[] = "0123456789abcde";
        for (int i = keep; i < 8; ++i) digits[i] = kDigits[sim_random_below(rng, hex_ids ? 15 : 10)];
        if (std::find(ids.begin(), ids.end(), digits) != ids.end()) continue;
        ids.push_back(digits);

        SimDevice device = demo.devices[sim_random_below(rng, kTemplates)];
        char name[16];
        std::snprintf(name, sizeof name, "gen-%03d", static_cast<int>(devices.size()) + 1);
        device.name = name;
        for (int k = 0; k < 4; ++k) {
            device.id[3 - k] = static_cast<uint8_t>(std::stoi(digits.substr(2 * k, 2), nullptr, 16));
        }
        device.primary = static_cast<uint8_t>(devices.size() + 1);
        device.access = static_cast<uint8_t>(sim_random_below(rng, 256));
        devices.push_back(std::move(device));
    }
    bus.devices = std::move(devices);
    return true;
}

void sim_set_bus_addressing(SimBus& bus, int primary, const std::vector<int>& rates) {
    for (std::size_t i = 0; i < bus.devices.size(); ++i) {
        if (primary >= 0) bus.devices[i].primary = static_cast<uint8_t>(primary);
        if (!rates.empty()) bus.devices[i].baud = rates[i % rates.size()];
    }
}
