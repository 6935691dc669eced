#include "serial/telnet_com_port.h"

namespace {

// Server answers carry the client's command code plus 100.
constexpr uint8_t kServerOffset = 100;

struct WantedOption {
    uint8_t code;
    bool we_will;  // we offer it (WILL) ...
    bool we_do;    // ... and ask the gateway for it (DO)
};
constexpr WantedOption kWanted[] = {
    {0, true, true},                 // binary transmission: no CR/NUL rewriting
    {3, true, true},                 // suppress go-ahead
    {kTelnetComPortOption, true, false},  // the client offers the COM-port option
};

// The settings that open every line, in the order they are sent; the value of the rate row
// is filled in.
enum ComPortCommand : uint8_t { set_baudrate = 1, set_datasize = 2, set_parity = 3, set_stopsize = 4, set_control = 5 };
struct Setting {
    uint8_t command;
    uint8_t value;
};
constexpr Setting kLineSettings[] = {
    {set_datasize, 8},
    {set_parity, 3},    // even
    {set_stopsize, 1},  // one stop bit
    {set_control, 1},   // no flow control
    {set_control, 9},   // DTR off
    {set_control, 12},  // RTS off
};
constexpr uint32_t kConfirmedAll = (1u << set_baudrate) | (1u << set_datasize) | (1u << set_parity) | (1u << set_stopsize);

// How each confirmed setting is read and named: its value's width in bytes, and its values
// in words (nullptr: a number with the unit).
struct ValueName {
    uint32_t value;
    const char* text;
};
constexpr ValueName kParityNames[] = {{1, "no parity"}, {2, "odd parity"}, {3, "even parity"},
                                      {4, "mark parity"}, {5, "space parity"}};
constexpr ValueName kStopNames[] = {{1, "1 stop bit"}, {2, "2 stop bits"}, {3, "1.5 stop bits"}};
struct ConfirmedSetting {
    uint8_t command;
    int width;
    const char* what;  // the setting, for a confirmation without a value
    const char* unit;  // after a number
    const ValueName* names;
    int name_count;
};
constexpr ConfirmedSetting kConfirmedSettings[] = {
    {set_baudrate, 4, "rate", " bit/s", nullptr, 0},
    {set_datasize, 1, "data size", " data bits", nullptr, 0},
    {set_parity, 1, "parity", "", kParityNames, 5},
    {set_stopsize, 1, "stop bits", "", kStopNames, 3},
};

std::string value_text(const ConfirmedSetting& setting, uint32_t value) {
    for (int i = 0; i < setting.name_count; ++i) {
        if (setting.names[i].value == value) return setting.names[i].text;
    }
    std::string number = std::to_string(value);
    return setting.names ? std::string(setting.what) + " " + number : number + setting.unit;
}

const ConfirmedSetting* confirmed_setting(int command) {
    for (const ConfirmedSetting& setting : kConfirmedSettings) {
        if (setting.command == command) return &setting;
    }
    return nullptr;
}

int wanted_row(uint8_t code) {
    for (int i = 0; i < static_cast<int>(sizeof kWanted / sizeof kWanted[0]); ++i) {
        if (kWanted[i].code == code) return i;
    }
    return -1;
}

void put_escaped(uint8_t byte, std::vector<uint8_t>& out) {
    out.push_back(byte);
    if (byte == kTelnetIac) out.push_back(byte);
}

void put_sub(uint8_t command, const uint8_t* value, int count, std::vector<uint8_t>& out) {
    out.insert(out.end(), {kTelnetIac, kTelnetSb, kTelnetComPortOption, command});
    for (int i = 0; i < count; ++i) put_escaped(value[i], out);
    out.insert(out.end(), {kTelnetIac, kTelnetSe});
}

// WILL/WONT/DO/DONT from the gateway. What this side wants it has asked for at the start, so
// a yes to it needs no answer; a yes to anything else is declined. A no is never answered,
// so the two sides cannot echo each other for ever.
void take_option(TelnetClient& client, uint8_t verb, uint8_t code, std::vector<uint8_t>& reply) {
    int row = wanted_row(code);
    bool asks_us = verb == kTelnetDo || verb == kTelnetDont;
    bool yes = verb == kTelnetDo || verb == kTelnetWill;
    bool welcome = row >= 0 && (asks_us ? kWanted[row].we_will : kWanted[row].we_do);
    if (code == kTelnetComPortOption && asks_us) {
        client.com_port = yes;
        client.refused = !yes;
    }
    if (yes && !welcome) reply.insert(reply.end(), {kTelnetIac, asks_us ? kTelnetWont : kTelnetDont, code});
}

void take_subnegotiation(TelnetClient& client) {
    if (client.sub_length < 2 || client.sub[0] != kTelnetComPortOption) return;
    const ConfirmedSetting* setting = confirmed_setting(client.sub[1] - kServerOffset);
    if (!setting) return;
    const uint32_t bit = 1u << setting->command;
    client.confirmed |= bit;
    if (client.sub_length - 2 != setting->width) {
        client.without_value |= bit;
        return;
    }
    client.without_value &= ~bit;
    uint32_t value = 0;
    for (int i = 0; i < setting->width; ++i) value = value << 8 | client.sub[2 + i];
    client.answered[setting->command] = value;
}

}  // namespace

void telnet_start(std::vector<uint8_t>& out) {
    for (const WantedOption& option : kWanted) {
        if (option.we_will) out.insert(out.end(), {kTelnetIac, kTelnetWill, option.code});
        if (option.we_do) out.insert(out.end(), {kTelnetIac, kTelnetDo, option.code});
    }
}

void telnet_line_settings(TelnetClient& client, int baud, std::vector<uint8_t>& out) {
    client.confirmed = 0;
    client.without_value = 0;
    auto rate = static_cast<uint32_t>(baud);
    client.asked[set_baudrate] = rate;
    const uint8_t rate_bytes[4] = {static_cast<uint8_t>(rate >> 24), static_cast<uint8_t>(rate >> 16),
                                   static_cast<uint8_t>(rate >> 8), static_cast<uint8_t>(rate)};
    put_sub(set_baudrate, rate_bytes, 4, out);
    for (const Setting& setting : kLineSettings) {
        put_sub(setting.command, &setting.value, 1, out);
        if (setting.command <= set_stopsize) client.asked[setting.command] = setting.value;
    }
}

std::string telnet_settings_difference(const TelnetClient& client) {
    for (const ConfirmedSetting& setting : kConfirmedSettings) {
        const uint32_t bit = 1u << setting.command;
        if (!(client.confirmed & bit)) continue;
        if (client.without_value & bit)
            return std::string("the gateway confirmed the ") + setting.what + " without a value";
        uint32_t asked = client.asked[setting.command];
        uint32_t answered = client.answered[setting.command];
        if (answered != asked)
            return "the gateway confirmed " + value_text(setting, answered) + " for the " + value_text(setting, asked) +
                   " asked";
    }
    return std::string();
}

bool telnet_settings_confirmed(const TelnetClient& client) { return (client.confirmed & kConfirmedAll) == kConfirmedAll; }

void telnet_escape(const uint8_t* bytes, int count, std::vector<uint8_t>& out) {
    for (int i = 0; i < count; ++i) put_escaped(bytes[i], out);
}

int telnet_take(TelnetClient& client, const uint8_t* bytes, int count, uint8_t* data, std::vector<uint8_t>& reply) {
    using Phase = TelnetClient::Phase;
    int produced = 0;
    for (int i = 0; i < count; ++i) {
        uint8_t b = bytes[i];
        switch (client.phase) {
            case Phase::data:
                if (b == kTelnetIac) {
                    client.phase = Phase::command;
                } else {
                    data[produced++] = b;
                }
                break;
            case Phase::command:
                client.phase = Phase::data;
                if (b == kTelnetIac) {
                    data[produced++] = b;
                } else if (b >= kTelnetWill && b <= kTelnetDont) {
                    client.verb = b;
                    client.phase = Phase::option;
                } else if (b == kTelnetSb) {
                    client.sub_length = 0;
                    client.phase = Phase::subnegotiation;
                }
                break;  // any other command carries nothing for a data line
            case Phase::option:
                take_option(client, client.verb, b, reply);
                client.phase = Phase::data;
                break;
            case Phase::subnegotiation:
                if (b == kTelnetIac) {
                    client.phase = Phase::subnegotiation_iac;
                } else if (client.sub_length < static_cast<int>(sizeof client.sub)) {
                    client.sub[client.sub_length++] = b;
                }
                break;
            case Phase::subnegotiation_iac:
                if (b == kTelnetSe) {
                    take_subnegotiation(client);
                    client.phase = Phase::data;
                } else {
                    if (client.sub_length < static_cast<int>(sizeof client.sub)) client.sub[client.sub_length++] = b;
                    client.phase = Phase::subnegotiation;
                }
                break;
        }
    }
    return produced;
}
