#pragma once
// What Home Assistant is told about a record: its device class and state class from the
// quantity, its unit from ours. The tables are data, one row per quantity and per unit.
#include <string>

// How a quantity's instantaneous value at storage 0 moves over time.
enum class Growth : unsigned char {
    none,         // no statistics: dates, identifiers, settings
    measurement,  // a level: temperatures, flows, powers
    counter,      // a total that only grows: energy, volume, operating time
};

struct QuantityClass {
    const char* quantity;      // the decoder's English name
    const char* device_class;  // Home Assistant's; nullptr for none; "volume": the medium decides
    Growth growth;
    bool diagnostic;  // an entity of the device's diagnostics: identifiers, versions, settings
};
// nullptr for a quantity without a row.
const QuantityClass* find_quantity_class(const std::string& quantity);
// Every row, for the test that holds them to the decoder's quantities.
int quantity_class_count();
const QuantityClass& quantity_class(int index);

struct UnitName {
    const char* ours;     // the typed record's unit, Windows-1252 as the decoder gives it
    const char* ha;       // Home Assistant's name, UTF-8
    int shift;            // powers of ten from ours to it: Wh to kWh is -3
    const char* classes;  // the device classes this unit fits, separated by blanks
};
const UnitName* find_unit_name(const std::string& ours);

// "water" or "gas" for a volume by the medium (device type) code; "volume" for others.
const char* volume_class_of_medium(int medium);
