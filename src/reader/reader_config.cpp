/*
 * Turns INI-style text into a ReaderConfig, or into one ConfigError for the first fault met.
 * read_reader_config loads the file and works out its folder; parse_reader_config then hands the
 * text to read_lines, which keeps a Section as its state from line to line. A header closes the
 * section before it and opens the next, while a key line is looked up in kKeys and stored by the
 * reader found there. Rules that span sections are checked after the last line, and the inventory
 * files are read last, from paths already joined to the folder.
 */
#include "reader/reader_config.h"

#include "store/inventory_file.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "mbus/link/baud_rates.h"
#include "platform/text_parse.h"

namespace {

// The '\r' in the set lets a file with CRLF line ends read like any other. Once first is found the
// second search must succeed too, so the length cannot wrap: for " ab " first is 1, the last hit
// is 2, and 2 characters are kept.
std::string trimmed(const std::string& text) {
    const std::size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// A comment runs from a ';' or '#' that starts the line or follows a blank.
std::string without_comment(const std::string& line) {
    // The i == 0 test comes first and keeps line[i - 1] inside the string. "a#b" stays whole,
    // while "a #b" becomes "a ", whose blank read_lines trims off. There is no quoting, so a value
    // cannot hold a blank followed by '#' or ';'.
    for (std::size_t i = 0; i < line.size(); ++i) {
        if ((line[i] == ';' || line[i] == '#') && (i == 0 || line[i - 1] == ' ' || line[i - 1] == '\t')) {
            return line.substr(0, i);
        }
    }
    return line;
}

// Names of sections and keys are compared without case, as the settings file's are.
std::string lower(std::string text) {
    // std::tolower is undefined for negative values other than EOF, which a byte above 127 gives
    // where char is signed; hence the cast.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// An empty path comes back empty rather than as the folder, so an empty setting still reads as
// none. With folder "/etc/tarvo", "a.db" becomes "/etc/tarvo/a.db" and "/var/a.db" stays as it is.
std::string relative_to(const std::string& folder, const std::string& path) {
    if (path.empty() || path[0] == '/' || folder.empty()) return path;
    return folder + "/" + path;
}

// What read_lines knows of the section it is in; open_section starts it afresh at a header. line
// is the header's and serves faults that have no line of their own, such as a missing key. bus is
// set in a bus section only, and keys_seen holds names in lower case.
struct Section {
    enum Kind { none, store, bus_section, mqtt } kind = none;
    int line = 0;
    ReaderBus* bus = nullptr;
    std::vector<std::string> keys_seen;
    std::vector<ProfileEntry> entries;  // [mqtt]'s, read by the publisher's own rules
};

using KeyReader = bool (*)(const std::string& value, const std::string& folder, ReaderConfig& config, ReaderBus* bus,
                           std::string& reason);

// An empty value is refused, which is why parse_reader_config can take an empty path to mean that
// the key was not given.
bool read_sqlite(const std::string& v, const std::string& folder, ReaderConfig& c, ReaderBus*, std::string& reason) {
    c.sqlite = relative_to(folder, v);
    if (v.empty()) reason = "must name the database file";
    return !v.empty();
}
bool read_json_lines(const std::string& v, const std::string& folder, ReaderConfig& c, ReaderBus*,
                     std::string& reason) {
    c.json_lines = relative_to(folder, v);
    if (v.empty()) reason = "must name the file the readouts are appended to";
    return !v.empty();
}
bool read_device(const std::string& v, const std::string&, ReaderConfig&, ReaderBus* b, std::string& reason) {
    b->device = v;
    if (v.empty()) reason = "must name the line: a device such as /dev/ttyUSB0, tcp:HOST:PORT or rfc2217:HOST:PORT";
    return !v.empty();
}
bool read_baud(const std::string& v, const std::string&, ReaderConfig&, ReaderBus* b, std::string& reason) {
    // The range alone would let a number between two rates through, such as 5000, so it must also
    // have an index among the known rates.
    if (parse_int_in(v.c_str(), 300, 38400, b->baud) && baud_rate_index(b->baud) >= 0) return true;
    reason = "must be one of the rates 300 600 1200 2400 4800 9600 19200 38400, not \"" + v + "\"";
    return false;
}
bool read_timing(const std::string& v, const std::string&, ReaderConfig&, ReaderBus* b, std::string& reason) {
    if (parse_timing(v.c_str(), b->settings.timing)) return true;
    reason = "must be standard or fast, not \"" + v + "\"";
    return false;
}
bool read_extra_wait(const std::string& v, const std::string&, ReaderConfig&, ReaderBus* b, std::string& reason) {
    // Parsed into a local first, so the bus's setting changes only when the number is within
    // range.
    int ms = 0;
    if (parse_int_in(v.c_str(), 0, kExtraWaitMaxMs, ms)) {
        b->settings.extra_wait_ms = ms;
        return true;
    }
    reason = "must be a number of milliseconds from 0 to " + std::to_string(kExtraWaitMaxMs) + ", not \"" + v + "\"";
    return false;
}
bool read_retries(const std::string& v, const std::string&, ReaderConfig&, ReaderBus* b, std::string& reason) {
    int retries = 0;
    if (parse_int_in(v.c_str(), 0, kRetriesMax, retries)) {
        b->settings.retries = retries;
        return true;
    }
    reason = "must be a number from 0 to " + std::to_string(kRetriesMax) + ", not \"" + v + "\"";
    return false;
}
bool read_inventory_key(const std::string& v, const std::string& folder, ReaderConfig&, ReaderBus* b,
                        std::string& reason) {
    b->inventory = relative_to(folder, v);
    if (v.empty()) reason = "must name the bus's inventory file (docs/inventory.md)";
    return !v.empty();
}
bool read_every(const std::string& v, const std::string&, ReaderConfig&, ReaderBus* b, std::string& reason) {
    b->every = v;
    if (parse_duration(v, b->every_ms)) return true;
    reason = "must be a duration of 1s to 7d such as 90s, 15m, 1h30m, not \"" + v + "\"";
    return false;
}

struct KeyRow {
    Section::Kind section;
    const char* key;
    KeyReader read;
    bool required;
};
// The one list of keys: find_key, keys_of and section_complete all go by it, so a new key takes a
// reader and a row. Names must be in lower case, as read_lines lowers a key before the lookup. A
// reader that uses its bus may stand only in bus_section rows, since the pointer is null in
// [store]. Neither store key is required by itself; parse_reader_config wants at least one of
// them.
constexpr KeyRow kKeys[] = {
    {Section::store, "sqlite", read_sqlite, false},
    {Section::store, "json_lines", read_json_lines, false},
    {Section::bus_section, "device", read_device, true},
    {Section::bus_section, "baud", read_baud, false},
    {Section::bus_section, "timing", read_timing, false},
    {Section::bus_section, "extra_wait_ms", read_extra_wait, false},
    {Section::bus_section, "retries", read_retries, false},
    {Section::bus_section, "inventory", read_inventory_key, true},
    {Section::bus_section, "every", read_every, true},
};

const KeyRow* find_key(Section::Kind section, const std::string& key) {
    for (const KeyRow& row : kKeys) {
        if (row.section == section && key == row.key) return &row;
    }
    return nullptr;
}

std::string keys_of(Section::Kind section) {
    std::string names;
    for (const KeyRow& row : kKeys) {
        if (row.section == section) names += (names.empty() ? "" : ", ") + std::string(row.key);
    }
    return names;
}

// Returns false so that a caller can record the fault and give up in one statement.
bool fail(ConfigError& error, int line, const std::string& key, const std::string& reason) {
    error = {line, key, reason};
    return false;
}

// [mqtt] as docs/mqtt.md has it, its faults with the config's lines.
bool mqtt_complete(const Section& section, const std::string& folder, ReaderConfig& config, ConfigError& error) {
#ifdef TARVO_HAVE_MQTT
    // read_lines gathered the entries without checking their keys, and they are judged together
    // here. A refusal that carries no line is put at the section's header, and config.mqtt is set
    // only once the whole section is accepted.
    MqttSettings settings;
    MqttSettingsError refusal;
    if (!mqtt_settings_from_entries(section.entries, folder, settings, refusal)) {
        return fail(error, refusal.line > 0 ? refusal.line : section.line, refusal.key, refusal.reason);
    }
    config.mqtt = settings;
    return true;
#else
    (void)folder;
    (void)config;
    // The section is refused rather than passed over, so a config that asks for MQTT is not
    // accepted by a build that cannot publish.
    return fail(error, section.line, "[mqtt]", "this build has no MQTT (the Linux build with libmosquitto has it)");
#endif
}

// A section that ends: its required keys are there.
bool section_complete(const Section& section, const std::string& folder, ReaderConfig& config, ConfigError& error) {
    if (section.kind == Section::mqtt) return mqtt_complete(section, folder, config, error);
    // This also lets the kind none through, which read_lines closes when it meets the first
    // header.
    if (section.kind != Section::bus_section) return true;
    for (const KeyRow& row : kKeys) {
        if (row.section != Section::bus_section || !row.required) continue;
        bool seen = false;
        for (const std::string& k : section.keys_seen) seen = seen || k == row.key;
        if (!seen) {
            // The text names the required keys by hand, so it has to change together with the
            // required flags in kKeys.
            return fail(error, section.line, row.key,
                        "missing in [bus " + section.bus->name + "]: every bus needs device, inventory and every");
        }
    }
    return true;
}

// Leaves section.bus null: read_lines points it at the new bus afterwards. The section's word is
// compared without case but a bus's name keeps its own, so Hall and hall are two buses.
bool open_section(const std::string& name, int line, ReaderConfig& config, Section& section, ConfigError& error) {
    section = Section{};
    section.line = line;
    if (lower(name) == "store") {
        section.kind = Section::store;
        return true;
    }
    if (lower(name) == "mqtt") {
        // Lines count from 1, so a mqtt_line of 0 means that no [mqtt] has come so far.
        if (config.mqtt_line) {
            return fail(error, line, "[" + name + "]",
                        "given twice (first at line " + std::to_string(config.mqtt_line) + "): give [mqtt] once");
        }
        config.mqtt_line = line;
        section.kind = Section::mqtt;
        return true;
    }
    // rfind at position 0 tests for the prefix only. "business" then fails on its fourth
    // character, while a bare "bus" passes here and is told below that it needs a name. A tab
    // straight after "bus" is refused as well.
    if (lower(name).rfind("bus", 0) != 0 || (name.size() > 3 && name[3] != ' ')) {
        return fail(error, line, "[" + name + "]", "unknown section: the config has [store], [bus NAME] and [mqtt]");
    }
    const std::string bus_name = trimmed(name.substr(3));
    if (bus_name.empty()) return fail(error, line, "[" + name + "]", "give the bus a name: [bus hall-a]");
    for (char c : bus_name) {
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.')) {
            return fail(error, line, "[" + name + "]",
                        "a bus's name is letters, digits, '-', '_' and '.', not \"" + bus_name + "\"");
        }
    }
    for (const ReaderBus& other : config.buses) {
        if (other.name == bus_name) {
            return fail(error, line, "[" + name + "]",
                        "bus " + bus_name + " is given twice (first at line " + std::to_string(other.line) + ")");
        }
    }
    section.kind = Section::bus_section;
    // push_back may move the buses in memory, so a pointer to an earlier one must not be used past
    // this line.
    config.buses.push_back({});
    config.buses.back().name = bus_name;
    config.buses.back().line = line;
    return true;
}

bool read_lines(const std::string& text, const std::string& folder, ReaderConfig& config, ConfigError& error) {
    std::istringstream lines(text);
    Section section;
    int number = 0;
    for (std::string raw; std::getline(lines, raw);) {
        ++number;
        const std::string line = trimmed(without_comment(raw));
        if (line.empty()) continue;
        if (line.front() == '[') {
            // A lone "[" fails this test too, so the line taken apart below has at least two
            // characters and size() - 2 cannot wrap.
            if (line.back() != ']') return fail(error, number, "", "a section's name ends with ']'");
            // The old section has to be checked before open_section wipes it, and while its bus
            // pointer still holds.
            if (!section_complete(section, folder, config, error)) return false;
            if (!open_section(trimmed(line.substr(1, line.size() - 2)), number, config, section, error)) return false;
            if (section.kind == Section::bus_section) section.bus = &config.buses.back();
            continue;
        }
        // Only the first '=' splits the line, so a value may contain more of them.
        const std::size_t equals = line.find('=');
        if (equals == std::string::npos) return fail(error, number, "", "a line is [section], key = value or a comment");
        const std::string key = lower(trimmed(line.substr(0, equals)));
        const std::string value = trimmed(line.substr(equals + 1));
        if (section.kind == Section::none) {
            return fail(error, number, key, "comes before any section: put it under [store] or [bus NAME]");
        }
        if (section.kind == Section::mqtt) {
            section.entries.push_back({key, value, number});
            continue;
        }
        const KeyRow* row = find_key(section.kind, key);
        if (!row) {
            return fail(error, number, key,
                        "unknown key: " + std::string(section.kind == Section::store ? "[store]" : "a bus") +
                            " takes " + keys_of(section.kind));
        }
        // The key is in lower case by now, so "Baud" and "baud" in one section count as the same
        // key.
        for (const std::string& seen : section.keys_seen) {
            if (seen == key) return fail(error, number, key, "given twice: give each key once");
        }
        section.keys_seen.push_back(key);
        std::string reason;
        if (!row->read(value, folder, config, section.bus, reason)) return fail(error, number, key, reason);
    }
    // No header follows the last section, so it is closed here.
    return section_complete(section, folder, config, error);
}

// Expects a bus whose recipes are still empty, since they are appended; parse_reader_config calls
// it once for each newly read bus. Faults are put at the bus's header line, with the inventory's
// own message inside the reason.
bool load_inventory(ReaderBus& bus, ConfigError& error) {
    Inventory inventory;
    InventoryError problem;
    if (!read_inventory(bus.inventory.c_str(), inventory, problem)) {
        return fail(error, bus.line, "inventory", "[bus " + bus.name + "]: " + inventory_error_text(bus.inventory.c_str(), problem));
    }
    if (inventory.devices.empty()) {
        return fail(error, bus.line, "inventory", "[bus " + bus.name + "]: " + bus.inventory + " lists no device");
    }
    bus.devices = bus_devices_of(inventory);
    for (const InventoryDevice& d : inventory.devices) bus.recipes.push_back(d.recipe);
    return true;
}

}  // namespace

std::string config_error_text(const std::string& file, const ConfigError& error) {
    std::string text = file;
    if (error.line > 0) text += " line " + std::to_string(error.line);
    if (!error.key.empty()) text += ", key " + error.key;
    return text + ": " + error.reason;
}

bool parse_reader_config(const std::string& text, const std::string& folder, ReaderConfig& config,
                         ConfigError& error) {
    // Both start afresh, so nothing of an earlier config is left over. After a false, config may
    // hold the part read so far and is not to be used.
    config = ReaderConfig{};
    error = ConfigError{};
    if (!read_lines(text, folder, config, error)) return false;
    if (config.sqlite.empty() && config.json_lines.empty()) {
        return fail(error, 0, "", "no store: give [store] with sqlite = FILE or json_lines = FILE");
    }
    if (config.buses.empty()) return fail(error, 0, "", "no bus: give at least one [bus NAME] section");
    // Each bus is compared with those before it, so the later of two is the one reported. Devices
    // are compared as text, just as the config writes them.
    for (std::size_t i = 0; i < config.buses.size(); ++i) {
        for (std::size_t k = 0; k < i; ++k) {
            if (config.buses[k].device == config.buses[i].device) {
                return fail(error, config.buses[i].line, "device",
                            "[bus " + config.buses[i].name + "]: " + config.buses[i].device +
                                " is bus " + config.buses[k].name + "'s line already: one line, one bus");
            }
        }
    }
    // Comes last, so that no inventory is opened for a config already refused on other grounds.
    for (ReaderBus& bus : config.buses) {
        if (!load_inventory(bus, error)) return false;
    }
    return true;
}

bool read_reader_config(const std::string& file, ReaderConfig& config, ConfigError& error) {
    std::ifstream in(file);
    if (!in) {
        config = ReaderConfig{};
        error = {0, "", std::string("cannot be read: ") + std::strerror(errno)};
        return false;
    }
    std::ostringstream text;
    text << in.rdbuf();
    const std::size_t slash = file.find_last_of('/');
    // The folder is never empty: "reader.ini" gives ".", "/reader.ini" keeps its slash and gives
    // "/", and "/etc/reader.ini" gives "/etc".
    const std::string folder = slash == std::string::npos ? "." : file.substr(0, slash == 0 ? 1 : slash);
    return parse_reader_config(text.str(), folder, config, error);
}
