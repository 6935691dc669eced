#include "ui/settings.h"

#include <algorithm>
#include <string>
#include <vector>
#include <strings.h>

#include "platform/profile.h"
#include "ui/toolkit/toolkit.h"
#include "ui/ui_state.h"

namespace {

// A value that could not be written: it stands in for the file's value until a write of the
// same key succeeds. User-interface thread only.
struct SessionValue {
    std::string file, section, key;
    int value;
};

std::vector<SessionValue>& session_values() {
    static std::vector<SessionValue>* values = new std::vector<SessionValue>;
    return *values;
}

std::vector<SessionValue>::iterator find_session_value(const char* file, const char* section,
                                                       const char* key) {
    auto& values = session_values();
    return std::find_if(values.begin(), values.end(), [&](const SessionValue& v) {
        return v.file == file && strcasecmp(v.section.c_str(), section) == 0 &&
               strcasecmp(v.key.c_str(), key) == 0;
    });
}

// A value line cannot hold a line feed, so this never comes back from a present key.
constexpr const char* kMissing = "\n";

}  // namespace

int settings_read_int(const char* file, const char* section, const char* key, int fallback) {
    auto kept = find_session_value(file, section, key);
    if (kept != session_values().end()) return kept->value;
    std::string text = profile_read_string(file, section, key, kMissing);
    if (text == kMissing) return fallback;
    int value = 0;
    if (!parse_leading_int(text.c_str(), value)) return 0;
    return value;
}

namespace {

void show_write_failure() {
    toolkit::message_box(ui_state().main_window,
                         "Les paramètres n'ont pas pu être enregistrés dans Tarvo.ini.",
                         "Tarvo Message", toolkit::BoxIcon::error);
}

}  // namespace

bool settings_write_text(const char* file, const char* section, const char* key, const char* text) {
    if (profile_write_string(file, section, key, text)) return true;
    show_write_failure();
    return false;
}

bool settings_write_int(const char* file, const char* section, const char* key, int value) {
    auto& values = session_values();
    auto kept = find_session_value(file, section, key);
    if (profile_write_int(file, section, key, value)) {
        if (kept != values.end()) values.erase(kept);
        return true;
    }
    if (kept != values.end()) {
        kept->value = value;
    } else {
        values.push_back({file, section, key, value});
    }
    show_write_failure();
    return false;
}

void settings_forget_session_values() { session_values().clear(); }
