// Device files: the slaves of a simulated bus in JSON (format in README.md).
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "platform/text.h"
#include "sim/sim_internal.h"

using nlohmann::json;

namespace {

// Data bytes per DIF data-field code; -1: given otherwise (real, variable length, special).
constexpr int kDataWidth[16] = {0, 1, 2, 3, 4, 4, 6, 8, 0, 1, 2, 3, 4, -1, 6, -1};
constexpr bool kIsBcd[16] = {false, false, false, false, false, false, false, false,
                             false, true,  true,  true,  true,  false, true,  false};

struct Where {
    std::string text;
    bool fail(std::string& error, const std::string& what) const {
        error = text + what;
        return false;
    }
};

bool byte_of(const json& value, uint8_t& out) {
    if (value.is_number_unsigned() && value.get<uint64_t>() <= 0xFF) {
        out = static_cast<uint8_t>(value.get<uint64_t>());
        return true;
    }
    if (!value.is_string()) return false;
    std::string text = value.get<std::string>();
    if (text.size() > 2 && (text.compare(0, 2, "0x") == 0 || text.compare(0, 2, "0X") == 0)) text = text.substr(2);
    if (text.empty() || text.size() > 2) return false;
    char* end = nullptr;
    unsigned long v = std::strtoul(text.c_str(), &end, 16);
    if (*end != '\0') return false;
    out = static_cast<uint8_t>(v);
    return true;
}

// "0C 13" or ["0C", "13"] or [12, 19].
bool bytes_of(const json& value, std::vector<uint8_t>& out) {
    out.clear();
    if (value.is_array()) {
        for (const json& item : value) {
            uint8_t b = 0;
            if (!byte_of(item, b)) return false;
            out.push_back(b);
        }
        return true;
    }
    if (!value.is_string()) return false;
    std::istringstream words(value.get<std::string>());
    std::string word;
    while (words >> word) {
        uint8_t b = 0;
        if (!byte_of(json(word), b)) return false;
        out.push_back(b);
    }
    return true;
}

bool int_field(const json& object, const char* key, int64_t lo, int64_t hi, int64_t& out, const Where& where,
               std::string& error) {
    auto it = object.find(key);
    if (it == object.end()) return true;
    if (!it->is_number_integer() || it->get<int64_t>() < lo || it->get<int64_t>() > hi) {
        return where.fail(error, std::string("\"") + key + "\" must be an integer from " + std::to_string(lo) +
                                     " to " + std::to_string(hi));
    }
    out = it->get<int64_t>();
    return true;
}

bool parse_id(const json& value, uint8_t id[4]) {
    if (!value.is_string()) return false;
    std::string text = value.get<std::string>();
    if (text.size() != 8) return false;
    for (int k = 0; k < 4; ++k) {
        char pair[3] = {text[2 * k], text[2 * k + 1], '\0'};
        uint8_t b = 0;
        if (!std::isxdigit(static_cast<unsigned char>(pair[0])) || !std::isxdigit(static_cast<unsigned char>(pair[1])) ||
            !byte_of(json(pair), b)) {
            return false;
        }
        id[3 - k] = b;  // most significant pair first in the text, last on the wire
    }
    return true;
}

bool parse_manufacturer(const json& value, uint16_t& out) {
    if (value.is_number_unsigned() && value.get<uint64_t>() <= 0xFFFF) {
        out = static_cast<uint16_t>(value.get<uint64_t>());
        return true;
    }
    if (!value.is_string()) return false;
    std::string text = value.get<std::string>();
    if (text.size() != 3) return false;
    unsigned code = 0;
    for (char c : text) {
        if (c < 'A' || c > 'Z') return false;
        code = code * 32 + static_cast<unsigned>(c - 64);
    }
    out = static_cast<uint16_t>(code);
    return true;
}

// Sets the extension bit on every byte but the last of a chain.
void chain(std::vector<uint8_t>& bytes, size_t from) {
    for (size_t i = from; i < bytes.size(); ++i) {
        if (i + 1 < bytes.size()) {
            bytes[i] |= 0x80;
        } else {
            bytes[i] &= 0x7F;
        }
    }
}

bool encode_date(const std::string& text, int code, std::vector<uint8_t>& out) {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0;
    char rest = 0;
    int fields = std::sscanf(text.c_str(), "%4d-%2d-%2d %2d:%2d%c", &year, &month, &day, &hour, &minute, &rest);
    bool date_only = fields == 3 && code == 0x2;
    bool date_time = fields == 5 && code == 0x4;
    if (!(date_only || date_time) || year < 2000 || year > 2099 || month < 1 || month > 12 || day < 1 || day > 31 ||
        hour > 23 || minute > 59 || hour < 0 || minute < 0) {
        return false;
    }
    int y = year - 2000;
    uint8_t date[2] = {static_cast<uint8_t>(day | ((y & 7) << 5)), static_cast<uint8_t>(month | ((y >> 3) << 4))};
    if (date_time) {
        out.push_back(static_cast<uint8_t>(minute));
        out.push_back(static_cast<uint8_t>(hour));
    }
    out.push_back(date[0]);
    out.push_back(date[1]);
    return true;
}

bool encode_value(const json& value, int code, std::vector<uint8_t>& out, const Where& where, std::string& error) {
    int width = kDataWidth[code];
    if (kIsBcd[code]) {
        std::string digits;
        if (value.is_number_unsigned()) {
            digits = std::to_string(value.get<uint64_t>());
        } else if (value.is_string()) {
            digits = value.get<std::string>();
        }
        bool hex = !digits.empty() && std::all_of(digits.begin(), digits.end(),
                                                  [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
        if (!hex || static_cast<int>(digits.size()) > 2 * width) {
            return where.fail(error, "a BCD value takes up to " + std::to_string(2 * width) + " digits");
        }
        digits.insert(0, 2 * width - digits.size(), '0');
        for (int i = width - 1; i >= 0; --i) {
            char pair[3] = {digits[2 * i], digits[2 * i + 1], '\0'};
            uint8_t b = 0;
            byte_of(json(pair), b);
            out.push_back(b);
        }
        return true;
    }
    if (code == 0x5) {
        if (!value.is_number()) return where.fail(error, "a real value must be a number");
        float f = value.get<float>();
        uint8_t bytes[4];
        std::memcpy(bytes, &f, 4);  // IEEE single, little-endian hosts
        out.insert(out.end(), bytes, bytes + 4);
        return true;
    }
    if (code == 0xD) {
        if (!value.is_string()) return where.fail(error, "a variable-length value must be a text");
        std::string text = utf8_to_cp1252(value.get<std::string>());
        if (text.size() > 0xBF) return where.fail(error, "a variable-length text takes at most 191 characters");
        out.push_back(static_cast<uint8_t>(text.size()));
        out.insert(out.end(), text.rbegin(), text.rend());
        return true;
    }
    if (width <= 0) return where.fail(error, "this DIF carries no value; give \"data\" or nothing");
    if (value.is_string()) {
        if (encode_date(value.get<std::string>(), code, out)) return true;
        return where.fail(error, "a date is \"YYYY-MM-DD\" with a 16-bit DIF or \"YYYY-MM-DD hh:mm\" with a 32-bit one");
    }
    if (!value.is_number_integer()) return where.fail(error, "an integer value must be an integer");
    int64_t v = value.get<int64_t>();
    if (width < 8) {
        int64_t lo = -(int64_t{1} << (8 * width - 1));
        int64_t hi = (int64_t{1} << (8 * width)) - 1;
        if (v < lo || v > hi) return where.fail(error, "value does not fit " + std::to_string(width) + " bytes");
    }
    for (int i = 0; i < width; ++i) out.push_back(static_cast<uint8_t>(static_cast<uint64_t>(v) >> (8 * i)));
    return true;
}

bool parse_record(const json& item, SimRecord& record, const Where& where, std::string& error) {
    if (!item.is_object()) return where.fail(error, "a record is an object");
    if (item.contains("raw")) {
        if (!bytes_of(item["raw"], record.head) || record.head.empty()) return where.fail(error, "\"raw\" takes hex bytes");
        return true;
    }
    uint8_t dif = 0;
    if (!item.contains("dif") || !byte_of(item["dif"], dif)) return where.fail(error, "\"dif\" must be a byte");
    int code = dif & 0x0F;
    std::vector<uint8_t>& head = record.head;
    head.push_back(dif);
    std::vector<uint8_t> extra;
    if (item.contains("dife") && !bytes_of(item["dife"], extra)) return where.fail(error, "\"dife\" takes hex bytes");
    head.insert(head.end(), extra.begin(), extra.end());
    chain(head, 0);
    if (code == 0xF) {
        // Special functions: no VIF; manufacturer data runs to the end of the telegram.
        if (item.contains("data") && !bytes_of(item["data"], record.data)) return where.fail(error, "\"data\" takes hex bytes");
        return true;
    }
    std::vector<uint8_t> vifes;
    if (item.contains("vife") && !bytes_of(item["vife"], vifes)) return where.fail(error, "\"vife\" takes hex bytes");
    uint8_t vif = vifes.empty() ? 0x7C : 0xFC;
    bool has_text = item.contains("text");
    if (item.contains("vif") && !byte_of(item["vif"], vif)) return where.fail(error, "\"vif\" must be a byte");
    if (!item.contains("vif") && !has_text) return where.fail(error, "\"vif\" (or \"text\") is missing");
    if ((vif == 0xFD || vif == 0xFB) && vifes.empty()) {
        return where.fail(error, "VIF FD and FB take the code of their table as the first \"vife\"");
    }
    bool plain = (vif & 0x7F) == 0x7C;
    if (plain != has_text) return where.fail(error, "\"text\" goes with VIF 7C or FC, and they need one");
    size_t vif_at = head.size();
    head.push_back(static_cast<uint8_t>(vifes.empty() ? (vif & 0x7F) : (vif | 0x80)));
    if (plain) {
        if (!item["text"].is_string()) return where.fail(error, "\"text\" must be a text");
        std::string text = utf8_to_cp1252(item["text"].get<std::string>());
        if (text.empty() || text.size() > 32) return where.fail(error, "a plain-text unit takes 1 to 32 characters");
        head.push_back(static_cast<uint8_t>(text.size()));
        head.insert(head.end(), text.rbegin(), text.rend());  // last character first
        vif_at = head.size() - 1;
    }
    head.insert(head.end(), vifes.begin(), vifes.end());
    if (!vifes.empty()) chain(head, plain ? vif_at + 1 : vif_at);

    if (item.contains("data")) {
        if (!bytes_of(item["data"], record.data)) return where.fail(error, "\"data\" takes hex bytes");
        return true;
    }
    if (item.contains("parameter")) {
        const json& name = item["parameter"];
        if (name == "sensor_type") {
            record.parameter = SimParameter::sensor_type;
        } else if (name == "temperature_offset") {
            record.parameter = SimParameter::temperature_offset;
        } else {
            return where.fail(error, "\"parameter\" is \"sensor_type\" or \"temperature_offset\"");
        }
        if (kDataWidth[code] <= 0 || kIsBcd[code] || code == 0x5) {
            return where.fail(error, "a parameter is shown in an integer field (DIF data code 1..4, 6, 7)");
        }
        record.data_width = kDataWidth[code];
        const json base = item.value("value", json(0));
        if (!base.is_number_integer()) return where.fail(error, "\"value\" of a parameter record must be an integer");
        record.base = base.get<int64_t>();
        return true;
    }
    if (!item.contains("value")) {
        if (kDataWidth[code] == 0) return true;
        return where.fail(error, "\"value\" or \"data\" is missing");
    }
    return encode_value(item["value"], code, record.data, where, error);
}

// The bytes of the telegram's RSP_UD: header, records, checksum and stop byte.
size_t frame_bytes(const SimTelegram& telegram, const SimDevice& device) {
    size_t bytes = 21;
    for (const SimRecord& record : telegram) {
        std::vector<uint8_t> encoded;
        sim_append_record(record, device, encoded);
        bytes += encoded.size();
    }
    return bytes;
}

// The machine's local time now, as a meter on the site's wall clock shows it.
int64_t local_clock_now() {
    std::time_t now = std::time(nullptr);
    const std::tm* local = std::localtime(&now);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", local);
    int64_t seconds = 0;
    sim_parse_clock(text, seconds);
    return seconds + local->tm_sec;
}

// "clock": the device is a meter with a clock, shown by a date and time record put first in
// its first telegram.
bool parse_clock(const json& item, SimDevice& device, const Where& where, std::string& error) {
    if (!item.contains("clock")) return true;
    const json& clock = item["clock"];
    int64_t seconds = 0;
    if (clock == "now") {
        seconds = local_clock_now();
    } else if (!clock.is_string() || !sim_parse_clock(clock.get<std::string>(), seconds)) {
        return where.fail(error, "\"clock\" is \"now\" or a date and time \"YYYY-MM-DD hh:mm\" of 2000..2099");
    }
    sim_set_clock(device, seconds, false);
    SimRecord record;
    record.head = {0x04, 0x6D};
    record.parameter = SimParameter::clock;
    SimTelegram& first = device.telegrams.front();
    first.insert(first.begin(), record);
    if (frame_bytes(first, device) <= kSimMaxLongFrame) return true;
    return where.fail(error, "telegram 1 with the clock's record takes " + std::to_string(frame_bytes(first, device)) +
                                 " bytes; a frame holds at most 261");
}

// "telegram_types": the type of each telegram, 1..15, which an application reset's sub-code
// chooses.
bool parse_telegram_types(const json& item, SimDevice& device, const Where& where, std::string& error) {
    if (!item.contains("telegram_types")) return true;
    const json& types = item["telegram_types"];
    if (!types.is_array() || types.size() != device.telegrams.size()) {
        return where.fail(error, "\"telegram_types\" lists one type for each telegram");
    }
    for (const json& type : types) {
        if (!type.is_number_integer() || type.get<int64_t>() < 1 || type.get<int64_t>() > 15) {
            return where.fail(error, "a telegram type is a number from 1 to 15");
        }
        device.telegram_types.push_back(static_cast<uint8_t>(type.get<int64_t>()));
    }
    return true;
}

// "selects": [{"send": "51 0F 02", "telegram": 2, "every_s": 4140}]: SND_UD contents (CI
// first) that choose a telegram (1-based), obeyed at most once per every_s seconds when given.
bool parse_selects(const json& item, SimDevice& device, const Where& where, std::string& error) {
    if (!item.contains("selects")) return true;
    const json& selects = item["selects"];
    if (!selects.is_array()) return where.fail(error, "\"selects\" is a list of {\"send\", \"telegram\"}");
    for (const json& entry : selects) {
        SimDevice::Select select;
        if (!entry.is_object() || !entry.contains("send") || !bytes_of(entry["send"], select.sent) ||
            select.sent.empty()) {
            return where.fail(error, "a select's \"send\" takes the CI and the data in hex, such as \"51 0F 02\"");
        }
        const json telegram = entry.value("telegram", json());
        if (!telegram.is_number_integer() || telegram.get<int64_t>() < 1 ||
            telegram.get<int64_t>() > static_cast<int64_t>(device.telegrams.size())) {
            return where.fail(error, "a select's \"telegram\" is the number of one of the device's telegrams");
        }
        select.telegram = static_cast<int>(telegram.get<int64_t>()) - 1;
        const json every = entry.value("every_s", json(0));
        if (!every.is_number_integer() || every.get<int64_t>() < 0) {
            return where.fail(error, "a select's \"every_s\" is a number of seconds");
        }
        select.every_ms = every.get<int64_t>() * 1000;
        device.selects.push_back(std::move(select));
    }
    return true;
}

bool parse_device(const json& item, int index, int default_baud, SimDevice& device, std::string& error) {
    Where where{"device " + std::to_string(index + 1) + ": "};
    if (!item.is_object()) return where.fail(error, "a device is an object");
    device.name = "device-" + std::to_string(index + 1);
    if (item.contains("name")) {
        if (!item["name"].is_string() || item["name"].get<std::string>().empty()) {
            return where.fail(error, "\"name\" must be a text");
        }
        device.name = item["name"].get<std::string>();
    }
    where.text = "device " + std::to_string(index + 1) + " \"" + device.name + "\": ";
    if (!item.contains("id") || !parse_id(item["id"], device.id)) {
        return where.fail(error, "\"id\" must be 8 hexadecimal digits, most significant first, e.g. \"12345678\"");
    }
    if (!item.contains("manufacturer") || !parse_manufacturer(item["manufacturer"], device.manufacturer)) {
        return where.fail(error, "\"manufacturer\" must be three letters A..Z or a code 0..65535");
    }
    int64_t version = 0, medium = 0, primary = 0, baud = default_baud, access = 0, status = 0, delay = 0;
    if (!int_field(item, "version", 0, 255, version, where, error) || !int_field(item, "medium", 0, 255, medium, where, error) ||
        !int_field(item, "answer_delay_ms", 0, 10000, delay, where, error) ||
        !int_field(item, "primary", 0, 250, primary, where, error) ||
        !int_field(item, "baud", 300, 38400, baud, where, error) || !int_field(item, "access", 0, 255, access, where, error) ||
        !int_field(item, "status", 0, 255, status, where, error)) {
        return false;
    }
    if (!sim_is_baud_rate(static_cast<int>(baud))) {
        return where.fail(error, "\"baud\" must be one of 300 600 1200 2400 4800 9600 19200 38400");
    }
    device.version = static_cast<uint8_t>(version);
    device.medium = static_cast<uint8_t>(medium);
    device.primary = static_cast<uint8_t>(primary);
    device.baud = static_cast<int>(baud);
    device.access = static_cast<uint8_t>(access);
    device.status = static_cast<uint8_t>(status);
    device.answer_delay_ms = static_cast<int>(delay);

    if (item.contains("converter")) {
        const json& converter = item["converter"];
        if (!converter.is_object()) return where.fail(error, "\"converter\" is an object");
        int64_t sensor = 0, offset = 0;
        if (!int_field(converter, "sensor_type", 0, 11, sensor, where, error) ||
            !int_field(converter, "temperature_offset", -128, 127, offset, where, error)) {
            return false;
        }
        device.converter = true;
        device.sensor_type = static_cast<int>(sensor);
        device.temperature_offset = static_cast<int>(offset);
    }

    json telegrams;
    if (item.contains("telegrams")) {
        telegrams = item["telegrams"];
    } else if (item.contains("records")) {
        telegrams = json::array({item["records"]});
    }
    if (!telegrams.is_array() || telegrams.empty()) {
        return where.fail(error, "\"records\" (one telegram) or \"telegrams\" (a list of record lists) is missing");
    }
    for (size_t t = 0; t < telegrams.size(); ++t) {
        if (!telegrams[t].is_array()) return where.fail(error, "telegram " + std::to_string(t + 1) + " is not a list of records");
        SimTelegram telegram;
        for (size_t r = 0; r < telegrams[t].size(); ++r) {
            Where at{where.text + "telegram " + std::to_string(t + 1) + ", record " + std::to_string(r + 1) + ": "};
            SimRecord record;
            if (!parse_record(telegrams[t][r], record, at, error)) return false;
            telegram.push_back(std::move(record));
        }
        const size_t bytes = frame_bytes(telegram, device);
        if (bytes > kSimMaxLongFrame) {
            return where.fail(error, "telegram " + std::to_string(t + 1) + " takes " + std::to_string(bytes) +
                                         " bytes; a frame holds at most 261");
        }
        device.telegrams.push_back(std::move(telegram));
    }
    return parse_clock(item, device, where, error) && parse_telegram_types(item, device, where, error) &&
           parse_selects(item, device, where, error);
}

}  // namespace

bool sim_load_devices(SimBus& bus, const std::string& json_text, int default_baud, std::string& error) {
    json root = json::parse(json_text, nullptr, false, true);
    if (root.is_discarded()) {
        error = "not valid JSON";
        return false;
    }
    if (!root.is_object() || !root.contains("devices") || !root["devices"].is_array()) {
        error = "the file must be an object with a list \"devices\"";
        return false;
    }
    int64_t baud = default_baud;
    if (!int_field(root, "baud", 300, 38400, baud, Where{}, error)) return false;
    if (!sim_is_baud_rate(static_cast<int>(baud))) {
        error = "\"baud\" must be one of 300 600 1200 2400 4800 9600 19200 38400";
        return false;
    }
    std::vector<SimDevice> devices;
    const json& list = root["devices"];
    for (size_t i = 0; i < list.size(); ++i) {
        SimDevice device;
        if (!parse_device(list[i], static_cast<int>(i), static_cast<int>(baud), device, error)) return false;
        devices.push_back(std::move(device));
    }
    bus.devices = std::move(devices);
    return true;
}

bool sim_load_device_file(SimBus& bus, const char* path, int default_baud, std::string& error) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        error = std::string("cannot read ") + path + ": " + std::strerror(errno);
        return false;
    }
    std::stringstream text;
    text << file.rdbuf();
    if (!sim_load_devices(bus, text.str(), default_baud, error)) {
        error = std::string(path) + ": " + error;
        return false;
    }
    return true;
}
