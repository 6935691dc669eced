// What a record measures: the VIF description tables, the VIFE texts and the unit tables.
// Every table is looked up with bit 7 of its code cleared; a code no row covers is "Unknown"
// (descriptions) or gives an empty text (VIFEs, units).
#include "mbus/decode/decode_internal.h"

namespace {

constexpr TextRow text(uint8_t first, uint8_t last, std::string_view t, Fill fill = Fill::none) {
    return {{first, last}, t, fill, nullptr, false, {}};
}
constexpr TextRow text(uint8_t code, std::string_view t) { return text(code, code, t); }
// A description with the quantity's English name for the typed record.
constexpr TextRow desc(uint8_t first, uint8_t last, std::string_view t, const char* quantity, Fill fill = Fill::none) {
    return {{first, last}, t, fill, quantity, false, {}};
}
constexpr TextRow desc(uint8_t code, std::string_view t, const char* quantity) { return desc(code, code, t, quantity); }
// A VIFE that multiplies the value by 10^((code AND mask) + base).
constexpr TextRow correction(uint8_t first, uint8_t last, std::string_view t, uint8_t mask, int8_t base,
                             Fill fill = Fill::correction) {
    return {{first, last}, t, fill, nullptr, true, {mask, base}};
}

// Rows must stay in ascending code order without overlap. Descriptions and units are cut
// differently on purpose: 0x00-0x0F is one "Energy" row here but splits into Wh and J in
// kPrimaryUnits. Codes such as 0x6F that no row covers come out as "Unknown".
constexpr TextRow kPrimaryDescriptions[] = {
    desc(0x00, 0x0F, "Energy", "Energy"),
    desc(0x10, 0x17, "Volume", "Volume"),
    desc(0x18, 0x1F, "Mass", "Mass"),
    desc(0x20, 0x23, "On Time", "On time"),
    desc(0x24, 0x27, "Operating Time", "Operating time"),
    desc(0x28, 0x37, "Power", "Power"),
    desc(0x38, 0x3F, "Volume Flow", "Volume flow"),
    desc(0x40, 0x4F, "Volume Flow ext.", "Volume flow"),
    desc(0x50, 0x57, "Mass Flow", "Mass flow"),
    desc(0x58, 0x5B, "Flow Temperature", "Flow temperature"),
    desc(0x5C, 0x5F, "Return Temperature", "Return temperature"),
    desc(0x60, 0x63, "Temperature-Diff.", "Temperature difference"),
    desc(0x64, 0x67, "External Temperature", "External temperature"),
    desc(0x68, 0x6B, "Pressure", "Pressure"),
    desc(0x6C, "Time Point", "Date"),
    desc(0x6D, "Time Point", "Date and time"),
    desc(0x6E, "H.C.A.", "Heat cost allocation"),
    desc(0x70, 0x73, "Averaging Duration", "Averaging duration"),
    desc(0x74, 0x77, "Actuality Duration", "Actuality duration"),
    desc(0x78, "Fabrication No", "Fabrication number"),
    desc(0x79, "Identification", "Enhanced identification"),
    desc(0x7A, "Bus Address", "Bus address"),
};

constexpr TextRow kFdDescriptions[] = {
    desc(0x00, 0x03, "Credit in EURO", "Credit"),
    desc(0x04, 0x07, "Debit in EURO", "Debit"),
    desc(0x08, "Access Number", "Access number"),
    desc(0x09, "Medium", "Medium"),
    desc(0x0A, "Manufacturer", "Manufacturer"),
    desc(0x0B, "Identification", "Parameter set identification"),
    desc(0x0C, "Model/Version", "Model/version"),
    desc(0x0D, "Hardware Version", "Hardware version"),
    desc(0x0E, "Firmware Version", "Firmware version"),
    desc(0x0F, "Software Version", "Software version"),
    desc(0x10, "Customer Location", "Customer location"),
    desc(0x11, "Customer", "Customer"),
    desc(0x12, "Access Code User", "Access code user"),
    desc(0x13, "Access Code Operator", "Access code operator"),
    desc(0x14, "Access Code System Operator", "Access code system operator"),
    desc(0x15, "Access Code Developer", "Access code developer"),
    desc(0x16, "Password", "Password"),
    desc(0x17, "Error Flags", "Error flags"),
    desc(0x18, "Error Mask", "Error mask"),
    desc(0x19, "Security Key", "Security key"),
    desc(0x1A, "Digital Output (binary)", "Digital output"),
    desc(0x1B, "Digital Input (binary)", "Digital input"),
    desc(0x1C, "Baudrate", "Baud rate"),
    desc(0x1D, "Response Delay Time", "Response delay time"),
    desc(0x1E, "Retry", "Retry"),
    desc(0x1F, "Remote Control", "Remote control"),
    desc(0x20, "First Storage No", "First storage number"),
    desc(0x21, "Last Storage No", "Last storage number"),
    desc(0x22, "Size of Storage Block", "Size of storage block"),
    desc(0x24, 0x27, "Storage Interval in ", "Storage interval", Fill::time_unit),
    desc(0x28, "Storage Interval month(s)", "Storage interval"),
    desc(0x29, "Storage Interval year(s)", "Storage interval"),
    desc(0x2A, "Operator specific data", "Operator specific data"),
    desc(0x2B, "Time point second", "Time point second"),
    desc(0x2C, 0x2F, "Duration since last readout ", "Duration since last readout", Fill::time_unit),
    desc(0x30, "Start of tariff", "Start of tariff"),
    desc(0x31, 0x33, "Duration of tariff", "Duration of tariff"),
    desc(0x34, 0x37, "Period of tariff [sec to days]", "Period of tariff"),
    desc(0x38, "Period of tariff months", "Period of tariff"),
    desc(0x39, "Period of tariff years", "Period of tariff"),
    desc(0x3A, "dimensionless / no VIF", "Dimensionless"),
    desc(0x3B, "Data container for wireless M-Bus", "Data container for wireless M-Bus"),
    desc(0x40, 0x4F, "Volts", "Voltage"),
    desc(0x50, 0x5F, "Ampere", "Current"),
    desc(0x60, "Reset Counter", "Reset counter"),
    desc(0x61, "Cumulation Counter", "Cumulation counter"),
    desc(0x62, "Control Signal", "Control signal"),
    desc(0x63, "Day of week", "Day of week"),
    desc(0x64, "Week number", "Week number"),
    desc(0x65, "Time point of day change", "Time point of day change"),
    desc(0x66, "State of parameter activation", "State of parameter activation"),
    desc(0x67, "Special supplier information", "Special supplier information"),
    desc(0x68, 0x6B, "Duration since last cumulation ", "Duration since last cumulation", Fill::period_unit),
    desc(0x6C, 0x6F, "Operating time battery ", "Operating time battery", Fill::period_unit),
    desc(0x70, "Date and time of battery change", "Date and time of battery change"),
    desc(0x71, "Reception level", "Reception level"),
    desc(0x72, "Daylight saving", "Daylight saving"),
    desc(0x73, "Listening window management", "Listening window management"),
    desc(0x74, "Remaining battery life time", "Remaining battery life time"),
    desc(0x75, "Number of times the meter was stopped", "Number of times the meter was stopped"),
    desc(0x76, "Data container for manufacturer specific protocol", "Data container for manufacturer protocol"),
};

constexpr TextRow kFbDescriptions[] = {
    desc(0x00, 0x01, "Energy", "Energy"),
    desc(0x02, 0x03, "Reactive Energy", "Reactive energy"),
    desc(0x04, 0x05, "Apparent Energy", "Apparent energy"),
    desc(0x08, 0x09, "Energy", "Energy"),
    desc(0x0C, 0x0F, "Energy", "Energy"),
    desc(0x10, 0x11, "Volume", "Volume"),
    desc(0x14, 0x17, "Reactive Power", "Reactive power"),
    desc(0x18, 0x19, "Mass", "Mass"),
    desc(0x1A, 0x1B, "Relative Humidity", "Relative humidity"),
    desc(0x20, 0x23, "Volume", "Volume"),
    desc(0x24, 0x26, "Volume Flow", "Volume flow"),
    desc(0x28, 0x29, "Power", "Power"),
    desc(0x2A, "Phase U-U", "Phase angle voltage to voltage"),
    desc(0x2B, "Phase U-I", "Phase angle voltage to current"),
    desc(0x2C, 0x2F, "Frequency", "Frequency"),
    desc(0x30, 0x31, "Power", "Power"),
    desc(0x34, 0x37, "Apparent Power", "Apparent power"),
    desc(0x58, 0x5B, "Flow Temperature", "Flow temperature"),
    desc(0x5C, 0x5F, "Return Temperature", "Return temperature"),
    desc(0x60, 0x63, "Temperature-Diff.", "Temperature difference"),
    desc(0x64, 0x67, "External Temperature", "External temperature"),
    desc(0x70, 0x77, "Cold/Warm Temp.-Limit", "Cold/warm temperature limit"),
    desc(0x78, 0x7F, "Cumul. count max. power", "Cumulative count max power"),
};

// Error and state codes of the slave.
constexpr TextRow kVifeStates[] = {
    text(0, "Data valid."),
    text(1, "Error: Too many DIFEs."),
    text(2, "Error: Storage number not implemented."),
    text(3, "Error: Unit number not implemented."),
    text(4, "Error: Tariff number not implemented."),
    text(5, "Error: Function not implemented."),
    text(6, "Error: Data class not implemented."),
    text(7, "Error: Data size not implemented."),
    text(11, "Error: Too many VIFEs."),
    text(12, "Error: Illegal VIF-Group."),
    text(13, "Error: Illegal VIF-Exponent."),
    text(14, "Error: VIF/DIF mismatch."),
    text(15, "Error: Unimplemented action."),
    text(21, "No data available (undefinded value)."),
    text(22, "Data overflow."),
    text(23, "Data underflow."),
    text(24, "Data error."),
    text(28, "Error: Premature end of record."),
};

// Holds VIFE codes from 0x20 up; lower ones belong to kVifeStates, and find_vife_row chooses
// between the two. Channel rows start at an even code, so bit 0 is the channel number: 0x28 gives
// channel 0 and 0x29 channel 1. For 0x7D the mask is 0, so the exponent is 3 whatever the code,
// and fill is none because the text already says 1000.
constexpr TextRow kVifeTexts[] = {
    text(0x20, "per second"),
    text(0x21, "per minute"),
    text(0x22, "per hour"),
    text(0x23, "per day"),
    text(0x24, "per week"),
    text(0x25, "per month"),
    text(0x26, "per year"),
    text(0x27, "per revolution/measurement"),
    text(0x28, 0x29, "increment per input pulse on input channel ", Fill::channel),
    text(0x2A, 0x2B, "increment per output pulse on output channel ", Fill::channel),
    text(0x2C, "per liter"),
    text(0x2D, "per m3"),
    text(0x2E, "per kg"),
    text(0x2F, "per K (Kelvin)"),
    text(0x30, "per kWh"),
    text(0x31, "per GJ"),
    text(0x32, "per kW"),
    text(0x33, "per Kxl (Kelvin x Liter"),
    text(0x34, "per V (Volt)"),
    text(0x35, "per A (Ampere)"),
    text(0x36, "multiplied by sec"),
    text(0x37, "multiplied by sec/V"),
    text(0x38, "multiplied by sec/A"),
    text(0x39, "start date of"),
    text(0x3A, "VIF contains uncorrected unit instead of corrected unit"),
    text(0x3B, "Accumulation only if positive contributions"),
    text(0x3C, "Accumulation of abs value only if negative contributions"),
    text(0x40, "Lower limit value"),
    text(0x41, "No of exceeds of lower limit"),
    text(0x42, "Date (/time) of begin of first lower limit exceed"),
    text(0x43, "Date (/time) of end of first lower limit exceed"),
    text(0x46, "Date (/time) of begin of last lower limit exceed"),
    text(0x47, "Date (/time) of end of last lower limit exceed"),
    text(0x48, "Upper limit value"),
    text(0x49, "No of exceeds of upper limit"),
    text(0x4A, "Date (/time) of begin of first upper limit exceed"),
    text(0x4B, "Date (/time) of end of first upper limit exceed"),
    text(0x4E, "Date (/time) of begin of last upper limit exceed"),
    text(0x4F, "Date (/time) of end of last upper limit exceed"),
    text(0x50, 0x53, "Duration of first lower limit exceed [sec...days] ", Fill::time_unit),
    text(0x54, 0x57, "Duration of last lower limit exceed [sec...days] ", Fill::time_unit),
    text(0x58, 0x5B, "Duration of first upper limit exceed [sec...days] ", Fill::time_unit),
    text(0x5C, 0x5F, "Duration of last upper limit exceed [sec...days] ", Fill::time_unit),
    text(0x60, 0x63, "Duration of first.. ", Fill::time_unit),
    text(0x64, 0x67, "Duration of last.. ", Fill::time_unit),
    correction(0x70, 0x77, "Multiplicative correction factor: ", 7, -6),
    // The record holds the constant itself, in the VIF's unit times this factor.
    correction(0x78, 0x7B, "Additive correction constant: ", 3, -3),
    correction(0x7D, 0x7D, "Multiplicative correction factor: 1000", 0, 3, Fill::none),
    text(0x7E, "future value"),
    text(0x7F, "Next VIFEs and data of this block are manufacturer specific"),
};

// The display's unit (kind, mask, base, ...) and, last, the typed unit: Measure, symbol,
// shift, multiplier (see UnitRow).
constexpr UnitRow scaled(uint8_t first, uint8_t last, uint8_t mask, int8_t base, const char* word,
                         const char* symbol, uint32_t multiplier = 1) {
    return {{first, last}, UnitKind::scaled, mask, base, 0, 0, word, Measure::fixed, symbol, 0, multiplier};
}
constexpr UnitRow power(uint8_t first, uint8_t last, uint8_t mask, int8_t offset, uint8_t decimals,
                        uint8_t width, const char* word, const char* symbol, int8_t shift = 0) {
    return {{first, last}, UnitKind::power, mask, offset, decimals, width, word, Measure::fixed, symbol, shift, 1};
}
constexpr UnitRow time_units(uint8_t first, uint8_t last) {
    return {{first, last}, UnitKind::time_unit, 3, 0, 0, 0, "", Measure::time_unit, "s", 0, 1};
}
constexpr UnitRow word(uint8_t code, const char* w, const char* symbol, int8_t shift = 0) {
    return {{code, code}, UnitKind::word, 0, 0, 0, 0, w, Measure::fixed, symbol, shift, 1};
}
// No unit text (as the display has it), but a unit for the typed record.
constexpr UnitRow typed_only(uint8_t first, uint8_t last, Measure measure, const char* symbol = "") {
    return {{first, last}, UnitKind::none, 3, 0, 0, 0, "", measure, symbol, 0, 1};
}

// One Windows-1252 byte for the degree sign.
constexpr const char kDegreeC[] = "\xB0" "C";
// The literal is split because a hex escape takes every hex digit that follows, and both F and C
// are hex digits. Joined, they would become part of the escape.
constexpr const char kDegreeF[] = "\xB0" "F";

// Codes 0x6C-0x6F and 0x78-0x7F have no unit. Volume flow in m3/min and m3/s is typed in m3/h.
constexpr UnitRow kPrimaryUnits[] = {
    scaled(0x00, 0x07, 7, 3, "Wh", "Wh"),
    scaled(0x08, 0x0F, 7, 0, "J", "J"),
    scaled(0x10, 0x17, 7, 6, "m3", "m3"),
    scaled(0x18, 0x1F, 7, 3, "kg", "kg"),
    time_units(0x20, 0x27),
    scaled(0x28, 0x2F, 7, 3, "W", "W"),
    scaled(0x30, 0x37, 7, 0, "J/h", "J/h"),
    scaled(0x38, 0x3F, 7, 6, "m3/h", "m3/h"),
    scaled(0x40, 0x47, 7, 7, "m3/min", "m3/h", 60),
    scaled(0x48, 0x4F, 7, 9, "m3/s", "m3/h", 3600),
    scaled(0x50, 0x57, 7, 3, "kg/h", "kg/h"),
    scaled(0x58, 0x5F, 3, 3, "grad C", kDegreeC),
    scaled(0x60, 0x63, 3, 3, "K", "K"),
    scaled(0x64, 0x67, 3, 3, "grad C", kDegreeC),
    scaled(0x68, 0x6B, 3, 3, "bar", "bar"),
    time_units(0x70, 0x77),
};

constexpr UnitRow kFdUnits[] = {
    power(0x00, 0x07, 3, -3, 6, 0, "", "EUR"),
    word(0x1C, "Baud", "Bd"),
    word(0x1D, "BitTimes", "bit times"),
    typed_only(0x24, 0x27, Measure::time_unit, "s"),
    typed_only(0x28, 0x28, Measure::fixed, "month"),
    typed_only(0x29, 0x29, Measure::fixed, "year"),
    typed_only(0x2C, 0x2F, Measure::time_unit, "s"),
    typed_only(0x31, 0x37, Measure::time_unit, "s"),
    typed_only(0x38, 0x38, Measure::fixed, "month"),
    typed_only(0x39, 0x39, Measure::fixed, "year"),
    power(0x40, 0x4F, 0x0F, -9, 6, 0, "V", "V"),
    power(0x50, 0x5F, 0x0F, -12, 6, 0, "A", "A"),
    typed_only(0x68, 0x6F, Measure::period_unit),
    word(0x71, "dBm", "dBm"),
    {{0x74, 0x74}, UnitKind::word, 0, 0, 0, 0, "day", Measure::fixed, "s", 0, 86400},
};

constexpr UnitRow kFbUnits[] = {
    power(0x00, 0x01, 1, -1, 1, 1, "MWh", "Wh", 6),
    power(0x02, 0x03, 1, 0, 1, 1, "kvarh", "varh", 3),
    power(0x04, 0x05, 1, 0, 1, 1, "kVAh", "VAh", 3),
    power(0x08, 0x09, 1, -1, 1, 1, "GJ", "J", 9),
    power(0x0C, 0x0F, 3, -1, 1, 1, "MCal", "cal", 6),
    power(0x10, 0x11, 1, 2, 0, 4, "m3", "m3"),
    power(0x14, 0x17, 3, -3, 3, 1, "kvar", "var", 3),
    power(0x18, 0x19, 1, 2, 0, 4, "t", "kg", 3),
    power(0x1A, 0x1B, 1, -1, 1, 1, "%", "%"),
    word(0x20, "feet3", "ft3"),
    word(0x21, "0.1 feet3", "ft3", -1),
    word(0x22, "0.1 american gallon", "gal", -1),
    word(0x23, "american gallon", "gal"),
    word(0x24, "0.001 american gallon/min", "gal/min", -3),
    word(0x25, "american gallon/min", "gal/min"),
    word(0x26, "american gallon/h", "gal/h"),
    power(0x28, 0x29, 1, -1, 1, 1, "MW", "W", 6),
    word(0x2A, "0.1 degree", "\xB0", -1),
    word(0x2B, "0.1 degree", "\xB0", -1),
    power(0x2C, 0x2F, 3, -3, 3, 1, "Hz", "Hz"),
    power(0x30, 0x31, 1, -1, 1, 1, "GJ/h", "J/h", 9),
    power(0x34, 0x37, 3, -3, 3, 1, "kVA", "VA", 3),
    power(0x58, 0x67, 3, -3, 3, 1, kDegreeF, kDegreeF),
    power(0x70, 0x73, 3, -3, 3, 1, kDegreeF, kDegreeF),
    power(0x74, 0x77, 3, -3, 3, 1, "grad C", kDegreeC),
    power(0x78, 0x7F, 7, -3, 3, 5, "W", "W"),
};

template <class Row, std::size_t N>
constexpr bool ordered(const Row (&rows)[N]) {
    // Taking the array by reference lets the compiler deduce the row type and length, so one
    // template checks text and unit tables alike.
    return ranges_ordered(std::span<const Row>(rows));
}
// The check runs while compiling, so a row inserted in the wrong place stops the build instead of
// giving wrong lookups. A new table has to be added to this list to be covered.
static_assert(ordered(kPrimaryDescriptions) && ordered(kFdDescriptions) && ordered(kFbDescriptions) &&
              ordered(kVifeStates) && ordered(kVifeTexts) && ordered(kPrimaryUnits) && ordered(kFdUnits) &&
              ordered(kFbUnits));

// The tables are matched to the members by position, so this order must follow the declaration of
// DecodeTables.
constexpr DecodeTables kTables = {
    kPrimaryDescriptions, kFdDescriptions, kFbDescriptions, kVifeStates, kVifeTexts,
    kPrimaryUnits,        kFdUnits,        kFbUnits,
};

// Every record looks its VIF up at least twice (description and unit) and each VIFE once, so
// each table also has its rows by code, worked out from the table by its one lookup when the
// program is built: the table stays the only place that says what a code means.
template <class Row>
struct RowsByCode {
    const Row* rows;
    uint8_t row_after[128];  // the row's index + 1; 0: no row
    const Row* operator[](unsigned code) const {
        const uint8_t k = row_after[code & 0x7F];
        return k == 0 ? nullptr : rows + (k - 1);
    }
};
template <class Row, std::size_t N>
constexpr RowsByCode<Row> by_code(const Row (&rows)[N]) {
    static_assert(N < 255);
    RowsByCode<Row> index{rows, {}};
    for (unsigned code = 0; code < 128; ++code) {
        const Row* row = find_row(std::span<const Row>(rows), code);
        index.row_after[code] = row ? static_cast<uint8_t>(row - rows + 1) : 0;
    }
    return index;
}
constexpr auto kPrimaryDescriptionsByCode = by_code(kPrimaryDescriptions);
constexpr auto kFdDescriptionsByCode = by_code(kFdDescriptions);
constexpr auto kFbDescriptionsByCode = by_code(kFbDescriptions);
constexpr auto kVifeStatesByCode = by_code(kVifeStates);
constexpr auto kVifeTextsByCode = by_code(kVifeTexts);
constexpr auto kPrimaryUnitsByCode = by_code(kPrimaryUnits);
constexpr auto kFdUnitsByCode = by_code(kFdUnits);
constexpr auto kFbUnitsByCode = by_code(kFbUnits);

// Indexed by the low two bits of a code. kSeconds in typed_unit uses the same order, and the two
// must change together.
constexpr const char* kTimeUnits[4] = {"second", "minute", "hour", "day"};
// Starts at the hour, so the same index means something else than in kTimeUnits: 2 is a month here
// and an hour there.
constexpr const char* kPeriodUnits[4] = {"hour", "day", "month", "year"};

}  // namespace

// The tables are private to this file; this is the way in from elsewhere. They have static
// storage, so the reference stays valid for the whole run.
const DecodeTables& decode_tables() { return kTables; }

// The mask keeps the index within the table for any argument, so callers may pass a whole code
// instead of its low bits.
const char* time_unit_name(int t) { return kTimeUnits[t & 3]; }
const char* period_unit_name(int t) { return kPeriodUnits[t & 3]; }

// Appends to whatever w already holds, with no separator of its own. A null row adds nothing,
// which is how an uncovered VIFE ends up without text. code must be the one the row was found
// with, since its low bits choose the filling.
void put_row_text(TextWriter<255>& w, const TextRow* row, unsigned code) {
    if (!row) return;
    w.put(row->text);
    switch (row->fill) {
        case Fill::none: break;
        case Fill::time_unit: w.put(time_unit_name(static_cast<int>(code & 3))); break;
        case Fill::period_unit: w.put(period_unit_name(static_cast<int>(code & 3))); break;
        case Fill::channel: w.put_unsigned(code & 1); break;
        // Six decimals and no padding: code 0x70 gives "0.000001", 0x76 gives "1.000000" and 0x77
        // gives "10.000000".
        case Fill::correction: put_power_of_ten(w, row->correction.of(code), 6, 0); break;
    }
}

VifRows find_vif_rows(uint8_t vif, uint8_t extension) {
    if (vif == 0x7C || vif == 0xFC || vif == 0x7F || vif == 0xFF) return {nullptr, nullptr, 0};
    const bool extended = vif == 0xFB || vif == 0xFD;
    const unsigned code = (extended ? extension : vif) & 0x7Fu;
    if (vif == 0xFB) return {kFbDescriptionsByCode[code], kFbUnitsByCode[code], code};
    if (vif == 0xFD) return {kFdDescriptionsByCode[code], kFdUnitsByCode[code], code};
    return {kPrimaryDescriptionsByCode[code], kPrimaryUnitsByCode[code], code};
}

// Returns false only for a manufacturer-specific VIF. An unknown code still returns true, with
// "Unknown" as its text.
bool describe_vif(const uint8_t* telegram, int length, const RecordSpan& span, Text255& description) {
    const TelegramView t{telegram, length};
    const uint8_t v = t[span.vif_position];
    const uint8_t x = t[span.vif_position + 1];
    TextWriter<255> w(description);
    if (v == 0x7C || v == 0xFC) {
        // The text is sent last character first.
        for (int i = x; i >= 1 && !w.full(); --i) {
            // x is the length, and the characters start two bytes after the VIF. With x = 3 and
            // the bytes "hWk", the loop reads backwards and writes "kWh". A length of 0 leaves no
            // text.
            const uint8_t c = t[span.vif_position + 1 + i];
            if (c == 0) break;
            w.put(static_cast<char>(c));
        }
        return true;
    }
    // Must come before the lookup, which returns no rows for these codes and would lead to
    // "Unknown" and a true result.
    if (v == 0x7F || v == 0xFF) {
        w.put("manufacturer-specific");
        return false;
    }
    const VifRows rows = find_vif_rows(v, x);
    if (rows.description) {
        put_row_text(w, rows.description, rows.code);
    } else {
        w.put("Unknown");
    }
    return true;
}

// Serves callers that want one VIFE as a text of its own; put_vife_text instead adds to a writer
// that is already in use.
void vife_text(uint8_t vife, Text255& text) {
    TextWriter<255> w(text);
    put_vife_text(w, vife);
}

const TextRow* find_vife_row(uint8_t vife) {
    if ((vife & 0x60) == 0) return kVifeStatesByCode[vife & 0x1Fu];
    return kVifeTextsByCode[vife & 0x7Fu];
}

void put_vife_text(TextWriter<255>& w, uint8_t vife) {
    // The code is reduced in the same way as in find_vife_row, so row and filling agree: 0xA9
    // becomes 0x29 and the text ends in channel 1.
    put_row_text(w, find_vife_row(vife), (vife & 0x60) == 0 ? vife & 0x1Fu : vife & 0x7Fu);
}
