// What a record measures: the VIF description tables, the VIFE texts and the unit tables.
// Every table is looked up with bit 7 of its code cleared; a code no row covers is "Unknown"
// (descriptions) or gives an empty text (VIFEs, units).
#include "mbus/decode/decode_internal.h"

namespace {

constexpr TextRow text(uint8_t first, uint8_t last, const char* t, Fill fill = Fill::none) {
    return {{first, last}, t, fill};
}
constexpr TextRow text(uint8_t code, const char* t) { return {{code, code}, t, Fill::none}; }

constexpr TextRow kPrimaryDescriptions[] = {
    text(0x00, 0x0F, "Energy"),
    text(0x10, 0x17, "Volume"),
    text(0x18, 0x1F, "Mass"),
    text(0x20, 0x23, "On Time"),
    text(0x24, 0x27, "Operating Time"),
    text(0x28, 0x37, "Power"),
    text(0x38, 0x3F, "Volume Flow"),
    text(0x40, 0x4F, "Volume Flow ext."),
    text(0x50, 0x57, "Mass Flow"),
    text(0x58, 0x5B, "Flow Temperature"),
    text(0x5C, 0x5F, "Return Temperature"),
    text(0x60, 0x63, "Temperature-Diff."),
    text(0x64, 0x67, "External Temperature"),
    text(0x68, 0x6B, "Pressure"),
    text(0x6C, 0x6D, "Time Point"),
    text(0x6E, "H.C.A."),
    text(0x70, 0x73, "Averaging Duration"),
    text(0x74, 0x77, "Actuality Duration"),
    text(0x78, "Fabrication No"),
    text(0x79, "Identification"),
    text(0x7A, "Bus Address"),
};

constexpr TextRow kFdDescriptions[] = {
    text(0x00, 0x03, "Credit in EURO"),
    text(0x04, 0x07, "Debit in EURO"),
    text(0x08, "Access Number"),
    text(0x09, "Medium"),
    text(0x0A, "Manufacturer"),
    text(0x0B, "Identification"),
    text(0x0C, "Model/Version"),
    text(0x0D, "Hardware Version"),
    text(0x0E, "Firmware Version"),
    text(0x0F, "Software Version"),
    text(0x10, "Customer Location"),
    text(0x11, "Customer"),
    text(0x12, "Access Code User"),
    text(0x13, "Access Code Operator"),
    text(0x14, "Access Code System Operator"),
    text(0x15, "Access Code Developer"),
    text(0x16, "Password"),
    text(0x17, "Error Flags"),
    text(0x18, "Error Mask"),
    text(0x1A, "Digital Output (binary)"),
    text(0x1B, "Digital Input (binary)"),
    text(0x1C, "Baudrate"),
    text(0x1D, "Response Delay Time"),
    text(0x1E, "Retry"),
    text(0x20, "First Storage No"),
    text(0x21, "Last Storage No"),
    text(0x22, "Size of Storage Block"),
    text(0x24, 0x27, "Storage Interval in ", Fill::time_unit),
    text(0x28, "Storage Interval month(s)"),
    text(0x29, "Storage Interval year(s)"),
    text(0x2C, 0x2F, "Duration since last readout ", Fill::time_unit),
    text(0x30, "Start of tariff"),
    text(0x32, 0x33, "Duration of tariff"),
    text(0x34, 0x37, "Period of tariff [sec to days]"),
    text(0x38, "Period of tariff months"),
    text(0x39, "Period of tariff years"),
    text(0x3A, "dimensionless / no VIF"),
    text(0x40, 0x4F, "Volts"),
    text(0x50, 0x5F, "Ampere"),
    text(0x60, "Reset Counter"),
    text(0x61, "Cumulation Counter"),
    text(0x62, "Control Signal"),
    text(0x63, "Day of week"),
    text(0x64, "Week number"),
    text(0x65, "Time point of day change"),
    text(0x66, "State of parameter activation"),
    text(0x67, "Special supplier information"),
    text(0x68, 0x6B, "Duration since last cumulation ", Fill::period_unit),
    text(0x6C, 0x6F, "Operating time battery ", Fill::period_unit),
    text(0x70, "Date and time of battery change"),
};

constexpr TextRow kFbDescriptions[] = {
    text(0x00, 0x01, "Energy"),
    text(0x08, 0x09, "Energy"),
    text(0x10, 0x11, "Volume"),
    text(0x18, 0x19, "Mass"),
    text(0x21, 0x23, "Volume"),
    text(0x24, 0x26, "Volume Flow"),
    text(0x28, 0x29, "Power"),
    text(0x30, 0x31, "Power"),
    text(0x58, 0x5B, "Flow Temperature"),
    text(0x5C, 0x5F, "Return Temperature"),
    text(0x60, 0x63, "Temperature-Diff."),
    text(0x64, 0x67, "External Temperature"),
    text(0x70, 0x77, "Cold/Warm Temp.-Limit"),
    text(0x78, 0x7F, "Cumul. count max. power"),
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
    text(0x70, 0x77, "Multiplicative correction factor: ", Fill::factor_multiply),
    text(0x78, 0x7B, "Additive correction constant: ", Fill::factor_add),
    text(0x7D, "Multiplicative correction factor: 1000"),
    text(0x7E, "future value"),
    text(0x7F, "Next VIFEs and data of this block are manufacturer specific"),
};

constexpr UnitRow scaled(uint8_t first, uint8_t last, uint8_t mask, int8_t base, const char* word) {
    return {{first, last}, UnitKind::scaled, mask, base, 0, 0, word};
}
constexpr UnitRow power(uint8_t first, uint8_t last, uint8_t mask, int8_t offset, uint8_t decimals,
                        uint8_t width, const char* word) {
    return {{first, last}, UnitKind::power, mask, offset, decimals, width, word};
}
constexpr UnitRow time_units(uint8_t first, uint8_t last) {
    return {{first, last}, UnitKind::time_unit, 3, 0, 0, 0, ""};
}
constexpr UnitRow word(uint8_t code, const char* w) { return {{code, code}, UnitKind::word, 0, 0, 0, 0, w}; }

// Codes 0x6C-0x6F and 0x78-0x7F have no unit.
constexpr UnitRow kPrimaryUnits[] = {
    scaled(0x00, 0x07, 7, 3, "Wh"),
    scaled(0x08, 0x0F, 7, 0, "J"),
    scaled(0x10, 0x17, 7, 6, "m3"),
    scaled(0x18, 0x1F, 7, 3, "kg"),
    time_units(0x20, 0x27),
    scaled(0x28, 0x2F, 7, 3, "W"),
    scaled(0x30, 0x37, 7, 0, "J/h"),
    scaled(0x38, 0x3F, 7, 6, "m3/h"),
    scaled(0x40, 0x47, 7, 7, "m3/min"),
    scaled(0x48, 0x4F, 7, 9, "m3/s"),
    scaled(0x50, 0x57, 7, 3, "kg/h"),
    scaled(0x58, 0x5F, 3, 3, "grad C"),
    scaled(0x60, 0x63, 3, 3, "K"),
    scaled(0x64, 0x67, 3, 3, "grad C"),
    scaled(0x68, 0x6B, 3, 3, "bar"),
    time_units(0x70, 0x77),
};

constexpr UnitRow kFdUnits[] = {
    power(0x00, 0x07, 3, -3, 6, 0, ""),
    word(0x1C, "Baud"),
    word(0x1D, "BitTimes"),
    power(0x40, 0x4F, 0x0F, -9, 6, 0, "V"),
    power(0x50, 0x5F, 0x0F, -12, 6, 0, "A"),
};

constexpr UnitRow kFbUnits[] = {
    power(0x00, 0x01, 1, -1, 1, 1, "MWh"),
    power(0x08, 0x09, 1, -1, 1, 1, "GJ"),
    power(0x10, 0x11, 1, 2, 0, 4, "m3"),
    power(0x18, 0x19, 1, 2, 0, 4, "t"),
    word(0x21, "0.1 feet3"),
    word(0x22, "0.1 american gallon"),
    word(0x23, "american gallon"),
    word(0x24, "0.001 american gallon/min"),
    word(0x25, "american gallon/min"),
    word(0x26, "american gallon/h"),
    power(0x28, 0x29, 1, -1, 1, 1, "MW"),
    power(0x30, 0x31, 1, -1, 1, 1, "GJ/h"),
    power(0x58, 0x67, 3, -3, 3, 1, "\xB0" "F"),  // one Windows-1252 byte for the degree sign
    power(0x70, 0x73, 3, -3, 3, 1, "\xB0" "F"),
    power(0x74, 0x77, 3, -3, 3, 1, "grad C"),
    power(0x78, 0x7F, 7, -3, 3, 5, "W"),
};

template <class Row, std::size_t N>
constexpr bool ordered(const Row (&rows)[N]) {
    return ranges_ordered(std::span<const Row>(rows));
}
static_assert(ordered(kPrimaryDescriptions) && ordered(kFdDescriptions) && ordered(kFbDescriptions) &&
              ordered(kVifeStates) && ordered(kVifeTexts) && ordered(kPrimaryUnits) && ordered(kFdUnits) &&
              ordered(kFbUnits));

constexpr DecodeTables kTables = {
    kPrimaryDescriptions, kFdDescriptions, kFbDescriptions, kVifeStates, kVifeTexts,
    kPrimaryUnits,        kFdUnits,        kFbUnits,
};

constexpr const char* kTimeUnits[4] = {"second", "minute", "hour", "day"};
constexpr const char* kPeriodUnits[4] = {"hour", "day", "month", "year"};

}  // namespace

const DecodeTables& decode_tables() { return kTables; }

const char* time_unit_name(int t) { return kTimeUnits[t & 3]; }
const char* period_unit_name(int t) { return kPeriodUnits[t & 3]; }

void put_row_text(TextWriter<255>& w, const TextRow* row, unsigned code) {
    if (!row) return;
    w.put(row->text);
    switch (row->fill) {
        case Fill::none: break;
        case Fill::time_unit: w.put(time_unit_name(static_cast<int>(code & 3))); break;
        case Fill::period_unit: w.put(period_unit_name(static_cast<int>(code & 3))); break;
        case Fill::channel: w.put_unsigned(code & 1); break;
        case Fill::factor_multiply: put_power_of_ten(w, static_cast<int>(code & 7) - 6, 6, 0); break;
        case Fill::factor_add: put_power_of_ten(w, static_cast<int>(code & 3) - 3, 6, 0); break;
    }
}

bool describe_vif(const uint8_t* telegram, int length, const RecordSpan& span, Text255& description) {
    const TelegramView t{telegram, length};
    const uint8_t v = t[span.vif_position];
    const uint8_t x = t[span.vif_position + 1];
    TextWriter<255> w(description);
    if (v == 0x7C || v == 0xFC) {
        // The text is sent last character first.
        for (int i = x; i >= 1 && !w.full(); --i) {
            const uint8_t c = t[span.vif_position + 1 + i];
            if (c == 0) break;
            w.put(static_cast<char>(c));
        }
        return true;
    }
    if (v == 0x7F || v == 0xFF) {
        w.put("manufacturer-specific");
        return false;
    }
    std::span<const TextRow> rows = v == 0xFB ? kTables.fb_descriptions
                                  : v == 0xFD ? kTables.fd_descriptions
                                              : kTables.primary_descriptions;
    const unsigned code = (v == 0xFB || v == 0xFD ? x : v) & 0x7F;
    const TextRow* row = find_row(rows, code);
    if (row) {
        put_row_text(w, row, code);
    } else {
        w.put("Unknown");
    }
    return true;
}

void vife_text(uint8_t vife, Text255& text) {
    TextWriter<255> w(text);
    put_vife_text(w, vife);
}

void put_vife_text(TextWriter<255>& w, uint8_t vife) {
    if ((vife & 0x60) == 0) {
        put_row_text(w, find_row(kTables.vife_states, vife & 0x1Fu), vife & 0x1Fu);
    } else {
        put_row_text(w, find_row(kTables.vife_texts, vife & 0x7Fu), vife & 0x7Fu);
    }
}
