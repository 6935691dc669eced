/*
 * Turns the key and value lines of a configuration section into an MqttSettings, or refuses them
 * with the line, key and reason of the first problem met. A table pairs each key with a function
 * that checks its value and stores it. The entries go through that table in file order; what only
 * shows once the lines are seen together, such as a missing host or a certificate without its key,
 * is judged after the last one. Values are stored as they are checked, so settings may be partly
 * filled after a refusal.
 */
#include "publish/mqtt_settings.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace {

// What the take functions share during one run. Both references belong to the caller, so a Parse
// must not outlive the call that made it.
struct Parse {
    MqttSettings& settings;
    const std::string& base_dir;
    // Tells a written "port = 1883" from the default of the same value: only the default gives way
    // to 8883 when TLS is on.
    bool port_given = false;
};

std::string path_in(const std::string& base_dir, const std::string& path) {
    if (path.empty() || path.front() == '/' || base_dir.empty()) return path;
    return base_dir + "/" + path;
}

// Writes out only on success, so a refused value leaves the default standing. The limits are both
// allowed values.
bool whole_number(const std::string& value, int low, int high, int& out, std::string& why) {
    char* end = nullptr;
    errno = 0;
    const long n = std::strtol(value.c_str(), &end, 10);
    // For an empty value strtol returns 0 with end on the terminator, which a range from 0 would
    // let through; hence the test of its own. "12x" stops at the x, and a number too big for a
    // long sets errno.
    if (value.empty() || *end != '\0' || errno != 0 || n < low || n > high) {
        why = "takes a whole number from " + std::to_string(low) + " to " + std::to_string(high) + ", not \"" +
              value + "\"";
        return false;
    }
    out = static_cast<int>(n);
    return true;
}

// A file the program will open later, checked now so that a bad path is refused before the
// bus is used.
bool readable_file(const std::string& base_dir, const std::string& value, std::string& out, std::string& why) {
    out = path_in(base_dir, value);
    if (value.empty() || access(out.c_str(), R_OK) != 0) {
        // An empty value never reaches access(), so errno would tell of some earlier call; ENOENT
        // takes its place.
        why = "cannot read \"" + out + "\": " + std::strerror(value.empty() ? ENOENT : errno);
        return false;
    }
    return true;
}

bool take_host(Parse& p, const std::string& v, std::string& why) {
    p.settings.host = v;
    if (v.empty()) why = "names the broker's host; it is empty";
    return !v.empty();
}
bool take_port(Parse& p, const std::string& v, std::string& why) {
    p.port_given = true;
    return whole_number(v, 1, 65535, p.settings.port, why);
}
bool take_prefix(Parse& p, const std::string& v, std::string& why) {
    p.settings.prefix = v;
    if (is_plain_topic(v)) return true;
    why = "takes a topic without +, # or empty levels, not \"" + v + "\"";
    return false;
}
bool take_discovery(Parse& p, const std::string& v, std::string& why) {
    if (v == "no") {
        p.settings.discovery.clear();
        return true;
    }
    p.settings.discovery = v;
    if (is_plain_topic(v)) return true;
    why = "takes the discovery prefix (a topic without +, # or empty levels) or \"no\", not \"" + v + "\"";
    return false;
}
bool take_client_id(Parse& p, const std::string& v, std::string& why) {
    p.settings.client_id = v;
    if (!v.empty()) return true;
    why = "is empty; leave the key out for the default";
    return false;
}
bool take_tls(Parse& p, const std::string& v, std::string& why) {
    if (v == "yes" || v == "no") {
        p.settings.tls = v == "yes";
        return true;
    }
    why = "takes yes or no, not \"" + v + "\"";
    return false;
}
bool take_ca_file(Parse& p, const std::string& v, std::string& why) {
    // Naming a CA file turns TLS on by itself; no tls line is needed for it.
    p.settings.tls = true;
    return readable_file(p.base_dir, v, p.settings.ca_file, why);
}
bool take_cert_file(Parse& p, const std::string& v, std::string& why) {
    return readable_file(p.base_dir, v, p.settings.cert_file, why);
}
bool take_key_file(Parse& p, const std::string& v, std::string& why) {
    return readable_file(p.base_dir, v, p.settings.key_file, why);
}
bool take_user(Parse& p, const std::string& v, std::string& why) {
    p.settings.user = v;
    if (!v.empty()) return true;
    why = "is empty";
    return false;
}
bool take_password_file(Parse& p, const std::string& v, std::string& why) {
    std::string path;
    if (!readable_file(p.base_dir, v, path, why)) return false;
    std::ifstream in(path, std::ios::binary);
    std::string first;
    std::getline(in, first);
    if (!first.empty() && first.back() == '\r') first.pop_back();
    // A file without a final newline only sets the end-of-file state and is accepted. An empty
    // file, or one whose first line is blank, shows as an empty string.
    if (in.bad() || first.empty()) {
        why = "\"" + path + "\" holds no password on its first line";
        return false;
    }
    p.settings.password = first;
    return true;
}
bool take_password_env(Parse& p, const std::string& v, std::string& why) {
    // getenv is not asked about an empty name. A variable that is set but empty is refused like
    // one that is not set.
    const char* value = v.empty() ? nullptr : std::getenv(v.c_str());
    if (!value || !*value) {
        why = "names an environment variable that is not set: \"" + v + "\"";
        return false;
    }
    p.settings.password = value;
    return true;
}
// Stands in the table so that a "password" line gets this advice instead of the answer for an
// unknown key.
bool refuse_password(Parse&, const std::string&, std::string& why) {
    why = "a password is not kept in this file: put it in a file that password_file names, or in the "
          "environment variable that password_env names";
    return false;
}
bool take_qos(Parse& p, const std::string& v, std::string& why) { return whole_number(v, 0, 2, p.settings.qos, why); }
bool take_queue(Parse& p, const std::string& v, std::string& why) {
    return whole_number(v, 1, 1000000, p.settings.queue, why);
}
bool take_reconnect_max(Parse& p, const std::string& v, std::string& why) {
    return whole_number(v, 1, 3600, p.settings.reconnect_max_s, why);
}
bool take_keepalive(Parse& p, const std::string& v, std::string& why) {
    return whole_number(v, 5, 3600, p.settings.keepalive_s, why);
}

// A take function returns true when it accepts the value; otherwise it leaves the bare reason in
// why, to which the caller adds line and key.
struct KeyRow {
    const char* key;
    bool (*take)(Parse& p, const std::string& value, std::string& why);
};
// A new key needs its row here: find_key searches this table, and key_names lists it in this order
// in the refusal of an unknown key.
constexpr KeyRow kKeys[] = {
    {"host", take_host},
    {"port", take_port},
    {"prefix", take_prefix},
    {"discovery", take_discovery},
    {"client_id", take_client_id},
    {"tls", take_tls},
    {"ca_file", take_ca_file},
    {"cert_file", take_cert_file},
    {"key_file", take_key_file},
    {"user", take_user},
    {"password_file", take_password_file},
    {"password_env", take_password_env},
    {"password", refuse_password},
    {"qos", take_qos},
    {"queue", take_queue},
    {"reconnect_max", take_reconnect_max},
    {"keepalive", take_keepalive},
};

bool same_key(const std::string& a, const char* b) { return strcasecmp(a.c_str(), b) == 0; }

const KeyRow* find_key(const std::string& key) {
    for (const KeyRow& row : kKeys) {
        if (same_key(key, row.key)) return &row;
    }
    return nullptr;
}

std::string key_names() {
    std::string names;
    for (const KeyRow& row : kKeys) {
        if (std::strcmp(row.key, "password") == 0) continue;
        names += names.empty() ? "" : ", ";
        names += row.key;
    }
    return names;
}

std::string line_text(int line) { return "line " + std::to_string(line) + ": "; }

}  // namespace

bool is_plain_topic(const std::string& topic) {
    // A slash at either end makes an empty level: "a/b" passes, "/a" and "a/" do not.
    if (topic.empty() || topic.front() == '/' || topic.back() == '/') return false;
    if (topic.find("//") != std::string::npos) return false;
    for (const char c : topic) {
        if (c == '+' || c == '#' || c == '\0') return false;
    }
    return true;
}

bool mqtt_settings_from_entries(const std::vector<ProfileEntry>& entries, const std::string& base_dir,
                                MqttSettings& settings, MqttSettingsError& error) {
    // Keys that are not given must hold their defaults, whatever the caller's settings held
    // before.
    settings = MqttSettings{};
    Parse parse{settings, base_dir};
    const auto refuse = [&](int line, const std::string& key, const std::string& reason) {
        error = {line, key, reason};
        return false;
    };
    // 0 means not given, which rests on the file's lines being counted from 1.
    int host_line = 0, cert_line = 0, key_line = 0, password_line = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const ProfileEntry& e = entries[i];
        if (e.key.empty()) return refuse(e.line, "", "not a KEY = VALUE line: \"" + e.value + "\"");
        for (std::size_t j = 0; j < i; ++j) {
            if (strcasecmp(entries[j].key.c_str(), e.key.c_str()) == 0) {
                return refuse(e.line, e.key, "given twice (also on line " + std::to_string(entries[j].line) + ")");
            }
        }
        const KeyRow* row = find_key(e.key);
        if (!row) return refuse(e.line, e.key, "not a key of [mqtt] (" + key_names() + ")");
        std::string why;
        if (!row->take(parse, e.value, why)) return refuse(e.line, e.key, why);
        if (same_key(e.key, "host")) host_line = e.line;
        if (same_key(e.key, "cert_file")) cert_line = e.line;
        if (same_key(e.key, "key_file")) key_line = e.line;
        if (same_key(e.key, "password_file") || same_key(e.key, "password_env")) {
            // password_file and password_env are two keys, so the test for duplicates lets both
            // pass, though they fill the same field.
            if (password_line) {
                return refuse(e.line, e.key, "the password is given on line " + std::to_string(password_line) + " already");
            }
            password_line = e.line;
        }
    }
    // A missing key has no line of its own; the section's last line stands for it, or 0 when the
    // section is empty.
    const int last_line = entries.empty() ? 0 : entries.back().line;
    if (!host_line) return refuse(last_line, "host", "missing; [mqtt] names the broker's host");
    if ((cert_line != 0) != (key_line != 0)) {
        return refuse(cert_line ? cert_line : key_line, cert_line ? "cert_file" : "key_file",
                      "a client certificate needs both cert_file and key_file");
    }
    // Done after all lines, so it holds whatever a tls line said, and before the port is chosen,
    // which depends on it.
    if (cert_line) settings.tls = true;
    if (password_line && settings.user.empty()) return refuse(password_line, "user", "a password is given without a user");
    if (settings.tls && !parse.port_given) settings.port = 8883;
    return true;
}

std::string mqtt_settings_error_text(const MqttSettingsError& error) {
    std::string text = error.line ? line_text(error.line) : std::string();
    if (!error.key.empty()) text += error.key + ": ";
    return text + error.reason;
}

// When the section is absent this returns true with present false and leaves settings untouched,
// so a caller has to look at present before using them.
bool read_mqtt_settings(const std::string& file, MqttSettings& settings, bool& present, std::string& error) {
    std::vector<ProfileEntry> entries;
    int errno_code = 0;
    present = false;
    if (!profile_read_section(file.c_str(), "mqtt", entries, present, errno_code)) {
        error = file + ": " + std::strerror(errno_code);
        return false;
    }
    if (!present) return true;
    const std::size_t slash = file.rfind('/');
    // "/etc/app.conf" gives "/etc" and "app.conf" gives "". For "/app.conf" the slash itself is
    // kept, because an empty folder would mean the working one.
    const std::string base_dir = slash == std::string::npos ? "" : file.substr(0, slash == 0 ? 1 : slash);
    MqttSettingsError refusal;
    if (!mqtt_settings_from_entries(entries, base_dir, settings, refusal)) {
        error = file + ": " + mqtt_settings_error_text(refusal);
        return false;
    }
    return true;
}
