#include "mbus/commands/read_back.h"

#include <cstring>

#include "platform/profile.h"

namespace {

enum class Source { header_primary_address, answer_rate, record };

// Where a readout shows each setting. The maker's temperature converter (version 30) holds
// its sensor type code and its offset in tenths as the fourth and fifth record.
struct ShownSetting {
    const char* command;
    Source source;
    int record;
    const char* device_marker;  // in the secondary address; nullptr: any device
    const char* format;         // of the shown value, from the integer
};
constexpr ShownSetting kShown[] = {
    {"SET_PRIMARY_ADDRESS", Source::header_primary_address, 0, nullptr, "primary address %d"},
    {"SET_BAUDRATE", Source::answer_rate, 0, nullptr, "%d bit/s"},
    {"SND_UD_SET_SENSOR", Source::record, 3, "-PLM-30-", "sensor type %d"},
    {"SND_UD_SET_TEMP", Source::record, 4, "-PLM-30-", "offset %d tenths of a degree"},
};

const ShownSetting* shown_setting(const CommandBlock& setting) {
    for (const ShownSetting& s : kShown) {
        if (setting.command == s.command) return &s;
    }
    return nullptr;
}

int stored_rows(const ReadoutResult& readout) {
    int n = 0;
    while (n < kMaxRows && readout.rows[n].telegram_number != 0) ++n;
    return n;
}

}  // namespace

bool acknowledgement_lost(const CommandBlock& setting) {
    return shown_setting(setting) && (setting.response == "No Answer" || setting.response == "Unknown");
}

ReadBack read_back_setting(const CommandBlock& setting, const CommandBlock& readout, int rate, Text32& shown) {
    shown.set("");
    const ShownSetting* s = shown_setting(setting);
    if (!s) return ReadBack::not_shown;
    const ReadoutResult& result = readout.result.readout;
    // The header is taken from valid data telegrams only.
    if (result.header.secondary_address.empty()) return ReadBack::no_answer;
    if (s->device_marker && !std::strstr(setting.secondary_address.c_str(), s->device_marker)) {
        return ReadBack::not_shown;
    }
    int value = 0;
    switch (s->source) {
        case Source::header_primary_address:
            if (!parse_leading_int(result.header.primary_address.c_str(), value)) return ReadBack::not_shown;
            break;
        case Source::answer_rate:
            value = rate;
            break;
        case Source::record:
            if (s->record >= stored_rows(result) ||
                !parse_leading_int(result.rows[s->record].value.c_str(), value)) {
                return ReadBack::not_shown;
            }
            break;
    }
    shown.format(s->format, value);
    return value == setting.parameter ? ReadBack::shows_new_value : ReadBack::shows_other_value;
}
