/*
 * Translates a decoded record's quantity and unit, and a meter's medium code, into Home
 * Assistant's terms by looking them up in constant tables. A quantity row gives the device class,
 * the growth and the diagnostic flag; a unit row gives the new name, the decimal shift and the
 * device classes the unit fits. The two meet at the class: "volume" from a quantity row can be
 * narrowed by the medium and then looked for in the unit row's list. The lookups share no changing
 * state, so they may run on several threads in any order, and the pointers they return stay valid
 * until the program ends.
 */
#include "publish/ha_tables.h"

#include <cstring>
#include <iterator>

namespace {

// Growth and the diagnostic flag are independent, so a row has to set both: "Reset counter" is a
// kCounter and diagnostic, while "Date" is kNone and not diagnostic.
constexpr Growth kNone = Growth::none;
constexpr Growth kLevel = Growth::measurement;
// The device class does not settle the growth: "Operating time" is a duration that adds up and is
// a kCounter, while "Remaining battery life time" is a duration that runs down and is a kLevel.
constexpr Growth kCounter = Growth::counter;

// Every quantity the decoder names. Identifiers, versions and settings are diagnostics.
constexpr QuantityClass kQuantities[] = {
    {"Energy", "energy", kCounter, false},
    {"Volume", "volume", kCounter, false},
    {"Mass", "weight", kCounter, false},
    {"On time", "duration", kCounter, false},
    {"Operating time", "duration", kCounter, false},
    {"Power", "power", kLevel, false},
    {"Volume flow", "volume_flow_rate", kLevel, false},
    {"Mass flow", nullptr, kLevel, false},
    {"Flow temperature", "temperature", kLevel, false},
    {"Return temperature", "temperature", kLevel, false},
    // A difference in K: Home Assistant's temperature class would read it as absolute kelvin.
    {"Temperature difference", nullptr, kLevel, false},
    {"External temperature", "temperature", kLevel, false},
    {"Pressure", "pressure", kLevel, false},
    {"Date", nullptr, kNone, false},
    {"Date and time", nullptr, kNone, false},
    {"Heat cost allocation", nullptr, kCounter, false},
    {"Averaging duration", "duration", kNone, true},
    {"Actuality duration", "duration", kLevel, true},
    {"Fabrication number", nullptr, kNone, true},
    {"Enhanced identification", nullptr, kNone, true},
    {"Bus address", nullptr, kNone, true},
    {"Credit", "monetary", kNone, false},
    {"Debit", "monetary", kNone, false},
    {"Access number", nullptr, kNone, true},
    {"Medium", nullptr, kNone, true},
    {"Manufacturer", nullptr, kNone, true},
    {"Parameter set identification", nullptr, kNone, true},
    {"Model/version", nullptr, kNone, true},
    {"Hardware version", nullptr, kNone, true},
    {"Firmware version", nullptr, kNone, true},
    {"Software version", nullptr, kNone, true},
    {"Customer location", nullptr, kNone, true},
    {"Customer", nullptr, kNone, true},
    {"Access code user", nullptr, kNone, true},
    {"Access code operator", nullptr, kNone, true},
    {"Access code system operator", nullptr, kNone, true},
    {"Access code developer", nullptr, kNone, true},
    {"Password", nullptr, kNone, true},
    {"Error flags", nullptr, kNone, true},
    {"Error mask", nullptr, kNone, true},
    {"Digital output", nullptr, kNone, false},
    {"Digital input", nullptr, kNone, false},
    {"Baud rate", nullptr, kNone, true},
    {"Response delay time", nullptr, kNone, true},
    {"Retry", nullptr, kNone, true},
    {"First storage number", nullptr, kNone, true},
    {"Last storage number", nullptr, kNone, true},
    {"Size of storage block", nullptr, kNone, true},
    {"Storage interval", "duration", kNone, true},
    {"Duration since last readout", "duration", kLevel, true},
    {"Start of tariff", nullptr, kNone, true},
    {"Duration of tariff", "duration", kNone, true},
    {"Period of tariff", "duration", kNone, true},
    {"Dimensionless", nullptr, kNone, false},
    {"Voltage", "voltage", kLevel, false},
    {"Current", "current", kLevel, false},
    {"Reset counter", nullptr, kCounter, true},
    {"Cumulation counter", nullptr, kCounter, false},
    {"Control signal", nullptr, kNone, false},
    {"Day of week", nullptr, kNone, true},
    {"Week number", nullptr, kNone, true},
    {"Time point of day change", nullptr, kNone, true},
    {"State of parameter activation", nullptr, kNone, true},
    {"Special supplier information", nullptr, kNone, true},
    {"Duration since last cumulation", "duration", kLevel, true},
    {"Operating time battery", "duration", kCounter, true},
    {"Date and time of battery change", nullptr, kNone, true},
    {"Cold/warm temperature limit", "temperature", kNone, true},
    {"Cumulative count max power", nullptr, kCounter, false},
    {"Security key", nullptr, kNone, true},
    {"Remote control", nullptr, kNone, false},
    {"Operator specific data", nullptr, kNone, true},
    {"Time point second", nullptr, kNone, true},
    {"Data container for wireless M-Bus", nullptr, kNone, true},
    {"Reception level", "signal_strength", kLevel, true},
    {"Daylight saving", nullptr, kNone, true},
    {"Listening window management", nullptr, kNone, true},
    {"Remaining battery life time", "duration", kLevel, true},
    {"Number of times the meter was stopped", nullptr, kCounter, true},
    {"Data container for manufacturer protocol", nullptr, kNone, true},
    {"Reactive energy", "reactive_energy", kCounter, false},
    {"Apparent energy", nullptr, kCounter, false},  // Home Assistant has no class for it
    {"Reactive power", "reactive_power", kLevel, false},
    {"Apparent power", "apparent_power", kLevel, false},
    {"Relative humidity", "humidity", kLevel, false},
    {"Phase angle voltage to voltage", nullptr, kLevel, false},
    {"Phase angle voltage to current", nullptr, kLevel, false},
    {"Frequency", "frequency", kLevel, false},
    {"Resistance", nullptr, kLevel, false},  // the plain-text unit Ohm
    // What the VIF or the DIF leaves to the maker, or does not say.
    {"", nullptr, kNone, false},  // a plain-text VIF: the meter's own unit
    {"Manufacturer specific", nullptr, kNone, false},
    {"Manufacturer data", nullptr, kNone, true},
    {"Manufacturer data, more records follow", nullptr, kNone, true},
    {"Special function", nullptr, kNone, true},
    {"Unknown", nullptr, kNone, false},
};

// Our units; those that Home Assistant names otherwise are converted, by whole powers of ten
// so that the value stays exact.
constexpr UnitName kUnits[] = {
    {"Wh", "kWh", -3, "energy"},
    {"J", "GJ", -9, "energy"},
    {"m3", "m\xC2\xB3", 0, "volume water gas"},
    {"ft3", "ft\xC2\xB3", 0, "volume water gas"},
    {"gal", "gal", 0, "volume water"},
    {"m3/h", "m\xC2\xB3/h", 0, "volume_flow_rate"},
    {"gal/min", "gal/min", 0, "volume_flow_rate"},
    {"gal/h", "gal/h", 0, ""},
    {"kg", "kg", 0, "weight"},
    {"kg/h", "kg/h", 0, ""},
    {"W", "W", 0, "power"},
    {"J/h", "J/h", 0, ""},
    {"\xB0" "C", "\xC2\xB0" "C", 0, "temperature"},
    {"\xB0" "F", "\xC2\xB0" "F", 0, "temperature"},
    {"K", "K", 0, ""},
    {"bar", "bar", 0, "pressure"},
    {"s", "s", 0, "duration"},
    {"month", "month", 0, ""},
    {"year", "year", 0, ""},
    {"V", "V", 0, "voltage"},
    {"A", "A", 0, "current"},
    {"EUR", "EUR", 0, "monetary"},
    {"Bd", "Bd", 0, ""},
    {"varh", "kvarh", -3, "reactive_energy"},
    {"VAh", "kVAh", -3, ""},
    {"cal", "Mcal", -6, ""},
    {"var", "var", 0, "reactive_power"},
    {"VA", "VA", 0, "apparent_power"},
    {"%", "%", 0, "humidity"},
    {"Hz", "Hz", 0, "frequency"},
    {"dBm", "dBm", 0, "signal_strength"},
    {"\xB0", "\xC2\xB0", 0, ""},
    {"bit times", "bit times", 0, ""},
};

// Only a medium whose volume is not plain volume needs a row; volume_class_of_medium() covers the
// others with its fallback.
struct MediumRow {
    int medium;
    // Has to be spelled like the words in the class lists of kUnits, or the two tables no longer
    // match: "gas" stands with m3 and ft3 there, but not with gal.
    const char* volume_class;
};
// Water meters of every temperature, and gas meters; the volume of others is plain volume.
constexpr MediumRow kMediumVolumes[] = {
    {0x03, "gas"}, {0x06, "water"}, {0x07, "water"}, {0x15, "water"}, {0x16, "water"}, {0x17, "water"},
};

}  // namespace

// Compares the whole name from the top, so spelling, case and blanks must be exactly those of the
// table: "Volume flow" finds its own row and not that of "Volume", and "volume" finds nothing. If
// a name stood twice, the first row would win.
const QuantityClass* find_quantity_class(const std::string& quantity) {
    for (const QuantityClass& row : kQuantities) {
        // The loop variable has to stay a reference: the address returned is then that of the
        // table's row, not of a copy that ends with the loop.
        if (quantity == row.quantity) return &row;
    }
    return nullptr;
}

// Counted from the array itself, so a new row needs no change here.
int quantity_class_count() { return static_cast<int>(std::size(kQuantities)); }
// The caller keeps index between 0 and quantity_class_count() - 1; it is not checked here.
const QuantityClass& quantity_class(int index) { return kQuantities[index]; }

// Matches bytes in the decoder's encoding: degrees Celsius is B0 43 on our side and C2 B0 43 in
// the name returned, so text already turned into UTF-8 would not be found. The shift is left to
// the caller: 12345 Wh with shift -3 becomes 12.345 kWh.
const UnitName* find_unit_name(const std::string& ours) {
    for (const UnitName& row : kUnits) {
        if (ours == row.ours) return &row;
    }
    // Units that keep their name have rows too, such as "bar" with shift 0, so nullptr means an
    // unknown unit and not one that needs no conversion.
    return nullptr;
}

// Narrows the "volume" class of a quantity row: 0x07 gives "water", 0x03 gives "gas", and 0x04,
// which has no row, gives "volume". Unlike the lookups above it does not return nullptr.
const char* volume_class_of_medium(int medium) {
    for (const MediumRow& row : kMediumVolumes) {
        if (row.medium == medium) return row.volume_class;
    }
    return "volume";
}
