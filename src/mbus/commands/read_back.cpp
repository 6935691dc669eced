#include "mbus/commands/read_back.h"

#include <cstdint>

#include "mbus/commands/device_kind.h"
#include "mbus/commands/readout_export.h"

namespace {

enum class Source { header_primary_address, answer_rate, record };

// Where a readout shows each setting. The maker's temperature converter holds its sensor type
// code and its offset in tenths as the fourth and fifth record.
struct ShownSetting {
    CommandKind command;
    Source source;
    int record;
    int exponent;         // of the setting's integer: the record's value is it x 10^exponent
    bool converter_only;  // shown by the temperature converter alone
    const char* format;   // of the shown value, from the integer
};
constexpr ShownSetting kShown[] = {
    {CommandKind::set_primary_address, Source::header_primary_address, 0, 0, false, "primary address %d"},
    {CommandKind::set_baud_rate, Source::answer_rate, 0, 0, false, "%d bit/s"},
    {CommandKind::set_sensor_type, Source::record, 3, 0, true, "sensor type %d"},
    {CommandKind::set_temperature_offset, Source::record, 4, -1, true, "offset %d tenths of a degree"},
};

const ShownSetting* shown_setting(const CommandBlock& setting) {
    for (const ShownSetting& s : kShown) {
        if (setting.kind == s.command) return &s;
    }
    return nullptr;
}

// The record's typed value as a whole number of 10^exponent; false when it is none.
bool record_integer(const ReadoutResult& result, int record, int exponent, int& out) {
    DecimalNumber value{};
    if (!readout_record_value(result, record, value)) return false;
    int64_t v = value.mantissa;
    for (int e = value.exponent; e > exponent; --e) {
        if (__builtin_mul_overflow(v, 10, &v)) return false;
    }
    for (int e = value.exponent; e < exponent; ++e) {
        if (v % 10 != 0) return false;
        v /= 10;
    }
    if (v < INT32_MIN || v > INT32_MAX) return false;
    out = static_cast<int>(v);
    return true;
}

// The header of the last telegram read, as the readout's header texts show it.
int last_primary_address(const ReadoutResult& result) {
    const ReceivedTelegram& last = result.telegrams[result.telegram_count - 1];
    TypedHeader header{};
    decode_typed_header(last.bytes, last.length, header);
    return header.primary_address;
}

}  // namespace

bool acknowledgement_lost(const CommandBlock& setting) {
    return shown_setting(setting) && setting.outcome.acknowledgement_asked && setting.outcome.answer != acknowledged;
}

ReadBack read_back_setting(const CommandBlock& setting, const CommandBlock& readout, int rate, Text32& shown) {
    shown.set("");
    const ShownSetting* s = shown_setting(setting);
    if (!s) return ReadBack::not_shown;
    const ReadoutResult& result = readout.result.readout;
    // Only valid data telegrams are kept.
    if (result.telegram_count < 1) return ReadBack::no_answer;
    // Judged by what the device shows, so a setting made by primary address is judged too.
    if (s->converter_only && !has_converter_settings(device_kind(result))) return ReadBack::not_shown;
    int value = 0;
    switch (s->source) {
        case Source::header_primary_address:
            value = last_primary_address(result);
            break;
        case Source::answer_rate:
            value = rate;
            break;
        case Source::record:
            if (!record_integer(result, s->record, s->exponent, value)) return ReadBack::not_shown;
            break;
    }
    shown.format(s->format, value);
    return value == setting.parameter ? ReadBack::shows_new_value : ReadBack::shows_other_value;
}
