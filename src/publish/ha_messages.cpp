#include "publish/ha_messages.h"

#include <charconv>
#include <cstring>
#include <memory>
#include <nlohmann/json.hpp>

#include "platform/text.h"
#include "publish/ha_tables.h"
#include "publish/record_keys.h"

namespace {

using Json = nlohmann::ordered_json;

constexpr const char* kOnline = "online";
constexpr const char* kOffline = "offline";

// One record as the state topic and its entity show it.
struct Entry {
    int telegram = 0;
    std::string key;
    std::string name;
    std::string unit;  // Home Assistant's, UTF-8
    const char* device_class = nullptr;
    const char* state_class = nullptr;
    bool diagnostic = false;
    Json value;
};

// Who answered: from the header of its first telegram.
struct Meter {
    std::string secondary;  // of the topics
    std::string id, manufacturer, medium_name;
    int version = 0, medium = 0;
};

std::string hex_text(const uint8_t* bytes, int count) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (int i = 0; i < count; ++i) {
        out += kDigits[bytes[i] >> 4];
        out += kDigits[bytes[i] & 0x0F];
    }
    return out;
}

// Whole numbers as integers, others as the nearest double: what a Home Assistant sensor reads.
Json number_json(DecimalNumber n) {
    int64_t whole = n.mantissa;
    bool fits = n.exponent >= 0;
    for (int i = 0; fits && i < n.exponent; ++i) fits = !__builtin_mul_overflow(whole, 10, &whole);
    if (fits) return whole;
    Text32 text;
    decimal_text(n, text);
    double value = 0;
    const auto parsed = std::from_chars(text.buf, text.buf + std::strlen(text.buf), value);
    return parsed.ec == std::errc() ? Json(value) : Json(text.c_str());
}

std::string entity_name(const TypedRecord& r, const std::string& quantity, const std::string& key) {
    std::string name = quantity.empty() ? cp1252_to_utf8(r.unit.c_str()) : quantity;
    if (name.empty()) name = "Text";
    if (!r.has_fields) return name;
    const std::string function = r.function_name ? r.function_name : "";
    if (!function.empty() && function != "instantaneous") name += ", " + function;
    if (r.fields.storage_number) name += ", storage " + std::to_string(r.fields.storage_number);
    if (r.fields.tariff) name += ", tariff " + std::to_string(r.fields.tariff);
    if (r.fields.subunit) name += ", subunit " + std::to_string(r.fields.subunit);
    const std::size_t vifes = key.find("_vife_");
    if (vifes != std::string::npos) {
        std::string codes = key.substr(vifes + 6);
        for (char& c : codes) c = c == '_' ? ' ' : c;
        name += ", VIFE " + codes;
    }
    return name;
}

// Classes and unit by the tables; a record that holds a date, a text or the maker's bytes is
// shown as text, without any.
void classify(Entry& e, const TypedRecord& r, const QuantityClass* row, int medium, bool is_text) {
    if (row) e.diagnostic = row->diagnostic;
    if (is_text) return;
    const UnitName* unit = find_unit_name(r.unit.c_str());
    e.unit = unit ? unit->ha : cp1252_to_utf8(r.unit.c_str());
    if (!row) return;
    const char* device_class = row->device_class;
    if (device_class && std::strcmp(device_class, "volume") == 0) device_class = volume_class_of_medium(medium);
    // A class only where the unit is one Home Assistant takes for it.
    if (device_class && unit) {
        const std::string classes = std::string(" ") + unit->classes + " ";
        if (classes.find(std::string(" ") + device_class + " ") != std::string::npos) e.device_class = device_class;
    }
    // Statistics for the present values only: stored ones are snapshots of the past.
    const bool present = r.fields.storage_number == 0;
    // A maker's file field has no DIF function: it is the meter's present value.
    const std::string function = r.has_fields && r.function_name ? r.function_name : "instantaneous";
    if (!present || function == "error") return;
    if (row->growth == Growth::measurement || (row->growth == Growth::counter && function != "instantaneous")) {
        e.state_class = "measurement";
    } else if (row->growth == Growth::counter) {
        e.state_class = "total_increasing";
    }
    if (e.device_class && std::strcmp(e.device_class, "monetary") == 0) e.state_class = nullptr;
}

Entry entry_of(const uint8_t* telegram, int length, const TypedRecord& r, int medium, Announcements& a,
               std::vector<std::string>& notes) {
    Entry e;
    e.key = record_key(telegram, length, r);
    const std::string quantity = r.quantity ? r.quantity : "";
    const QuantityClass* row = find_quantity_class(quantity);
    if (!row && a.unclassed.insert(quantity).second) {
        notes.push_back("no Home Assistant class for the quantity \"" + quantity + "\": published without one");
    }
    e.name = entity_name(r, quantity, e.key);
    const UnitName* unit = find_unit_name(r.unit.c_str());
    // Of the records without DIF fields, a maker's file field has a number; the maker's data
    // and the special functions have bytes only.
    const bool is_text =
        r.date.buf[0] || r.has_text || (!r.has_fields && !r.value.present) || quantity == "Manufacturer specific";
    if (r.date.buf[0]) {
        e.value = r.date.c_str();
    } else if (r.has_text) {
        e.value = cp1252_to_utf8(std::string_view(r.text.buf, static_cast<std::size_t>(r.text_length)));
    } else if (is_text) {
        e.value = hex_text(telegram + r.data.position, r.data.length);
    } else if (r.value.present) {
        DecimalNumber n = r.value;
        if (unit) n.exponent += unit->shift;
        e.value = number_json(n);
    }
    classify(e, r, row, medium, is_text);
    return e;
}

std::vector<Entry> entries_of(const PublishReadout& readout, int medium, Announcements& a,
                              std::vector<std::string>& notes) {
    std::vector<Entry> entries;
    auto spans = std::make_unique<RecordSpan[]>(kRecordSpanCapacity);
    auto record = std::make_unique<TypedRecord>();
    for (std::size_t t = 0; t < readout.telegrams.size(); ++t) {
        const std::vector<uint8_t>& bytes = readout.telegrams[t];
        const int length = static_cast<int>(bytes.size());
        int count = 0;
        split_records(bytes.data(), length, spans.get(), kRecordSpanCapacity, count);
        for (int k = 0; k < count; ++k) {
            if (!decode_typed_record(k, spans.get(), bytes.data(), length, *record)) continue;
            if (!is_published_record(*record)) continue;
            Entry e = entry_of(bytes.data(), length, *record, medium, a, notes);
            e.telegram = static_cast<int>(t) + 1;
            entries.push_back(std::move(e));
        }
    }
    std::vector<KeyedRecord> keys;
    for (const Entry& e : entries) keys.push_back({e.telegram, e.key});
    make_keys_unique(keys);
    for (std::size_t i = 0; i < entries.size(); ++i) entries[i].key = keys[i].key;
    return entries;
}

bool meter_of(const PublishReadout& readout, Meter& m) {
    for (const std::vector<uint8_t>& t : readout.telegrams) {
        TypedHeader h;
        decode_typed_header(t.data(), static_cast<int>(t.size()), h);
        if (!h.long_header) continue;
        Text32 secondary, primary;
        format_secondary_address(t.data(), static_cast<int>(t.size()), secondary, primary);
        m.secondary = topic_level(secondary.c_str());
        m.id = h.id;
        m.manufacturer = h.manufacturer;
        m.medium_name = cp1252_to_utf8(h.medium_name);
        m.version = h.version;
        m.medium = h.medium;
        return true;
    }
    return false;
}

std::string lower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c == '-' || c == '.') c = '_';
    }
    return text;
}

std::string meter_topic(const Announcements& a, const std::string& secondary, const char* leaf) {
    return a.prefix + "/" + secondary + "/" + leaf;
}
std::string node_id(const std::string& secondary) { return "tarvostudio_" + lower(secondary); }
std::string bus_node_id(const std::string& bus) { return "tarvostudio_bus_" + lower(topic_level(bus)); }
std::string config_topic(const Announcements& a, const std::string& node, const std::string& key) {
    return a.discovery + "/sensor/" + node + "/" + key + "/config";
}

std::string dump(const Json& json) { return json.dump(-1, ' ', false, Json::error_handler_t::replace); }

Json device_block(const std::string& node, const Announcements::Meter& m) {
    Json device;
    device["identifiers"] = Json::array({node});
    device["name"] = m.medium_name + " " + m.id;
    device["manufacturer"] = m.manufacturer;
    device["model"] = "version " + std::to_string(m.version);
    device["serial_number"] = m.id;
    device["via_device"] = bus_node_id(m.bus);
    return device;
}

std::string config_payload(const Announcements& a, const std::string& secondary, const Announcements::Meter& m,
                           const Entry& e) {
    const std::string node = node_id(secondary);
    Json config;
    config["name"] = e.name;
    config["unique_id"] = node + "_" + e.key;
    config["object_id"] = node + "_" + e.key;
    config["state_topic"] = meter_topic(a, secondary, "state");
    config["value_template"] = "{{ value_json['" + e.key + "'] | default('') }}";
    config["availability"] = Json::array({Json{{"topic", service_availability_topic(a.prefix)}},
                                          Json{{"topic", meter_topic(a, secondary, "availability")}}});
    config["availability_mode"] = "all";
    if (e.device_class) config["device_class"] = e.device_class;
    if (e.state_class) config["state_class"] = e.state_class;
    if (!e.unit.empty()) config["unit_of_measurement"] = e.unit;
    if (e.diagnostic) config["entity_category"] = "diagnostic";
    config["device"] = device_block(node, m);
    config["origin"] = Json{{"name", "tarvostudio"}};
    return dump(config);
}

// The meter's one health entity: the verdict, with the pass's counts as its attributes. Only
// the service's availability: a meter that stopped answering is when its health matters.
constexpr const char* kHealthKey = "line_health";

std::string health_config_payload(const Announcements& a, const std::string& secondary,
                                  const Announcements::Meter& m) {
    const std::string node = node_id(secondary);
    Json config;
    config["name"] = "Line health";
    config["unique_id"] = node + "_" + kHealthKey;
    config["object_id"] = node + "_" + kHealthKey;
    config["state_topic"] = meter_topic(a, secondary, "health");
    config["value_template"] = "{{ value_json['verdict'] | default('') }}";
    config["json_attributes_topic"] = meter_topic(a, secondary, "health");
    config["availability_topic"] = service_availability_topic(a.prefix);
    config["entity_category"] = "diagnostic";
    config["icon"] = "mdi:lan-check";
    config["device"] = device_block(node, m);
    config["origin"] = Json{{"name", "tarvostudio"}};
    return dump(config);
}

Json health_state(int pass, const PublishDeviceHealth& h) {
    const auto timed = [](int ms) { return ms >= 0 ? Json(ms) : Json(); };
    Json state;
    state["pass"] = pass;
    state["verdict"] = h.verdict;
    state["cause"] = h.cause;
    state["attempts"] = h.attempts;
    state["answers"] = h.answers;
    state["lost"] = h.lost;
    state["answer_median_ms"] = timed(h.answer_median_ms);
    state["answer_max_ms"] = timed(h.answer_max_ms);
    state["answer_wait_ms"] = h.answer_wait_ms;
    return state;
}

// Empty retained configs remove the entities; empty retained state and availability clear them.
void retire(Announcements& a, const std::string& secondary, std::vector<MqttMessage>& out) {
    auto it = a.meters.find(secondary);
    if (it == a.meters.end()) return;
    if (!a.discovery.empty()) {
        for (const auto& [key, config] : it->second.configs) out.push_back({config.topic, ""});
    }
    out.push_back({meter_topic(a, secondary, "state"), ""});
    out.push_back({meter_topic(a, secondary, "availability"), ""});
    out.push_back({meter_topic(a, secondary, "health"), ""});
    a.meters.erase(it);
}

std::string slot_of(const PublishReadout& r) {
    return r.bus + (r.primary >= 0 ? "#" + std::to_string(r.primary) : "@" + r.secondary);
}

std::string bus_state_topic(const Announcements& a, const std::string& bus) {
    return a.prefix + "/bus/" + topic_level(bus) + "/state";
}

// The bus as a device with its diagnostics, before the first meter that names it as theirs.
void announce_bus(Announcements& a, const std::string& bus, std::vector<MqttMessage>& out) {
    if (a.discovery.empty() || a.buses.count(bus)) return;
    std::vector<MqttMessage>& configs = a.buses[bus];
    struct BusEntity {
        const char* key;
        const char* name;
        const char* device_class;
        const char* state_class;
    };
    static constexpr BusEntity kEntities[] = {
        {"last_pass", "Last pass", "timestamp", nullptr},
        {"devices_read", "Devices read", nullptr, "measurement"},
        {"devices_listed", "Devices listed", nullptr, "measurement"},
    };
    const std::string node = bus_node_id(bus);
    for (const BusEntity& e : kEntities) {
        Json config;
        config["name"] = e.name;
        config["unique_id"] = node + "_" + e.key;
        config["object_id"] = node + "_" + e.key;
        config["state_topic"] = bus_state_topic(a, bus);
        config["value_template"] = std::string("{{ value_json['") + e.key + "'] | default('') }}";
        config["availability_topic"] = service_availability_topic(a.prefix);
        if (e.device_class) config["device_class"] = e.device_class;
        if (e.state_class) config["state_class"] = e.state_class;
        config["entity_category"] = "diagnostic";
        config["device"] = Json{{"identifiers", Json::array({node})},
                                {"name", "M-Bus " + bus},
                                {"manufacturer", "tarvostudio"},
                                {"model", "bus"}};
        config["origin"] = Json{{"name", "tarvostudio"}};
        configs.push_back({config_topic(a, node, e.key), dump(config)});
        out.push_back(configs.back());
    }
}

}  // namespace

std::string topic_level(const std::string& text) {
    std::string out;
    for (const char c : text) {
        const bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                          c == '_' || c == '.';
        out += kept ? c : '_';
    }
    return out.empty() ? "_" : out;
}

std::string service_availability_topic(const std::string& prefix) { return prefix + "/availability"; }

std::vector<MqttMessage> readout_messages(Announcements& a, const PublishReadout& readout,
                                          std::vector<std::string>& notes) {
    std::vector<MqttMessage> out;
    const std::string listed_key = readout.bus + "\n" + readout.secondary;
    Meter m;
    if (!readout.read_whole || !meter_of(readout, m)) {
        // Under the name its topics had when it last answered.
        const auto known = a.listed.find(listed_key);
        const std::string secondary = known != a.listed.end() ? known->second : topic_level(readout.secondary);
        out.push_back({meter_topic(a, secondary, "availability"), kOffline});
        return out;
    }
    a.listed[listed_key] = m.secondary;
    const std::string slot = slot_of(readout);
    const auto before = a.slots.find(slot);
    if (before != a.slots.end() && before->second != m.secondary) {
        const auto old = a.meters.find(before->second);
        if (old != a.meters.end() && old->second.slot == slot) {
            notes.push_back("another meter answers at " + slot.substr(readout.bus.size() + 1) + " of " + readout.bus +
                            ": " + m.secondary + " in place of " + before->second + ", whose entities are removed");
            retire(a, before->second, out);
        }
    }
    a.slots[slot] = m.secondary;
    announce_bus(a, readout.bus, out);
    Announcements::Meter& meter = a.meters[m.secondary];
    meter.slot = slot;
    meter.id = m.id;
    meter.manufacturer = m.manufacturer;
    meter.medium_name = m.medium_name;
    meter.version = m.version;
    meter.bus = readout.bus;
    const std::vector<Entry> entries = entries_of(readout, m.medium, a, notes);
    Json state;
    state["read_at"] = readout.read_at;
    for (const Entry& e : entries) {
        state[e.key] = e.value;
        if (!meter.keys.insert(e.key).second || a.discovery.empty()) continue;
        MqttMessage config{config_topic(a, node_id(m.secondary), e.key), config_payload(a, m.secondary, meter, e)};
        meter.configs[e.key] = config;
        out.push_back(std::move(config));
    }
    out.push_back({meter_topic(a, m.secondary, "state"), dump(state)});
    out.push_back({meter_topic(a, m.secondary, "availability"), kOnline});
    return out;
}

std::vector<MqttMessage> pass_messages(Announcements& a, const PublishPass& pass) {
    std::vector<MqttMessage> out;
    announce_bus(a, pass.bus, out);
    Json state;
    state["pass"] = pass.pass;
    state["started_at"] = pass.started_at;
    state["last_pass"] = pass.ended_at;
    state["devices_read"] = pass.read;
    state["devices_listed"] = pass.listed;
    out.push_back({bus_state_topic(a, pass.bus), dump(state)});
    for (const PublishDeviceHealth& h : pass.health) {
        const auto known = a.listed.find(pass.bus + "\n" + h.secondary);
        const std::string secondary = known != a.listed.end() ? known->second : topic_level(h.secondary);
        const auto meter = a.meters.find(secondary);
        // An entity for a meter that has answered once: its device block comes from its header.
        if (!a.discovery.empty() && meter != a.meters.end() && !meter->second.configs.count(kHealthKey)) {
            MqttMessage config{config_topic(a, node_id(secondary), kHealthKey),
                               health_config_payload(a, secondary, meter->second)};
            meter->second.configs[kHealthKey] = config;
            out.push_back(std::move(config));
        }
        out.push_back({meter_topic(a, secondary, "health"), dump(health_state(pass.pass, h))});
    }
    return out;
}

std::vector<MqttMessage> all_configs(const Announcements& a) {
    std::vector<MqttMessage> out;
    for (const auto& [bus, configs] : a.buses) out.insert(out.end(), configs.begin(), configs.end());
    for (const auto& [secondary, meter] : a.meters) {
        for (const auto& [key, config] : meter.configs) out.push_back(config);
    }
    return out;
}
