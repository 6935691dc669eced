// The private-profile text format. A file is kept as its lines; only the line of the key that
// is written changes (or one line, or a section, is added), so everything else survives
// byte for byte.
#include "platform/profile.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

#include "platform/file_replace.h"

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

std::string_view trim(std::string_view s) {
    while (!s.empty() && (is_blank(s.front()) || s.front() == '\r')) s.remove_prefix(1);
    while (!s.empty() && (is_blank(s.back()) || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

bool same_name(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// One line of the file, without its line feed.
struct Line {
    std::string text;
    bool is_section() const { return section_name(nullptr); }
    bool section_name(std::string_view* name) const {
        std::string_view t = trim(text);
        if (t.size() < 2 || t.front() != '[') return false;
        std::size_t close = t.find(']');
        if (close == std::string_view::npos) return false;
        if (name) *name = trim(t.substr(1, close - 1));
        return true;
    }
    // A "key=value" line; comments and lines without "=" are no keys.
    bool key_value(std::string_view* key, std::string_view* value) const {
        std::string_view t = trim(text);
        if (t.empty() || t.front() == ';' || t.front() == '#' || t.front() == '[') return false;
        std::size_t eq = t.find('=');
        if (eq == std::string_view::npos) return false;
        if (key) *key = trim(t.substr(0, eq));
        if (value) *value = trim(t.substr(eq + 1));
        return true;
    }
};

struct Profile {
    std::vector<Line> lines;
    bool ends_with_newline = true;
    bool crlf = false;  // the file's own line ends, kept for added lines
};

// False when the file cannot be read; a missing file is an empty profile.
bool load(const char* file, Profile& profile, bool& exists) {
    exists = false;
    std::FILE* f = open_file_for_reading(file);
    if (!f) return errno == ENOENT;
    exists = true;
    std::string data;
    char chunk[4096];
    std::size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) data.append(chunk, n);
    bool ok = !std::ferror(f);
    std::fclose(f);
    if (!ok) return false;

    profile.lines.clear();
    std::size_t start = 0;
    while (start < data.size()) {
        std::size_t end = data.find('\n', start);
        if (end == std::string::npos) {
            profile.lines.push_back({data.substr(start)});
            profile.ends_with_newline = false;
            break;
        }
        profile.lines.push_back({data.substr(start, end - start)});
        start = end + 1;
    }
    if (!profile.lines.empty()) {
        const std::string& first = profile.lines.front().text;
        profile.crlf = !first.empty() && first.back() == '\r';
    }
    return true;
}

// The index of the first section line with this name, or -1.
int find_section(const Profile& profile, std::string_view section) {
    for (std::size_t i = 0; i < profile.lines.size(); ++i) {
        std::string_view name;
        if (profile.lines[i].section_name(&name) && same_name(name, section)) return static_cast<int>(i);
    }
    return -1;
}

// The index of the key's line within the section starting at `header`, or -1; `end` is set
// to one past the section's last line that is not blank.
int find_key(const Profile& profile, int header, std::string_view key, std::size_t& end) {
    end = static_cast<std::size_t>(header) + 1;
    for (std::size_t i = end; i < profile.lines.size(); ++i) {
        const Line& line = profile.lines[i];
        if (line.is_section()) break;
        if (!trim(line.text).empty()) end = i + 1;
        std::string_view name;
        if (line.key_value(&name, nullptr) && same_name(name, key)) return static_cast<int>(i);
    }
    return -1;
}

// Writes the whole file next to the old one and renames it over it, so a crash leaves
// either the old file or the new one.
bool save(const char* file, const Profile& profile, bool exists) {
    std::string data;
    for (std::size_t i = 0; i < profile.lines.size(); ++i) {
        data += profile.lines[i].text;
        if (i + 1 < profile.lines.size() || profile.ends_with_newline) data += '\n';
    }

    return replace_file(file, data, exists);
}

}  // namespace

bool parse_leading_int(const char* text, int& value) {
    if (!text) return false;
    const char* p = text;
    while (is_blank(*p)) ++p;
    bool negative = *p == '-';
    if (negative) ++p;
    if (*p < '0' || *p > '9') return false;
    // The magnitude is accumulated and held at the largest one of its sign (INT_MIN's is one
    // more than INT_MAX's), so an overlong number clamps to INT_MIN or INT_MAX.
    long long acc = 0;
    const long long limit = negative ? -static_cast<long long>(INT_MIN) : INT_MAX;
    for (; *p >= '0' && *p <= '9'; ++p) {
        if (acc < limit) acc = acc * 10 + (*p - '0');
        if (acc > limit) acc = limit;
    }
    value = static_cast<int>(negative ? -acc : acc);
    return true;
}

bool profile_can_read(const char* file, int& error) {
    error = 0;
    std::FILE* f = open_file_for_reading(file);
    if (!f) {
        if (errno == ENOENT) return true;
        error = errno;
        return false;
    }
    // A directory opens; only reading it fails.
    char byte;
    errno = 0;
    const bool ok = std::fread(&byte, 1, 1, f) == 1 || !std::ferror(f);
    if (!ok) error = errno ? errno : EIO;
    std::fclose(f);
    return ok;
}

std::string profile_read_string(const char* file, const char* section, const char* key,
                                const char* fallback) {
    std::string result = fallback ? fallback : "";
    if (!file || !section || !key) return result;
    Profile profile;
    bool exists;
    if (!load(file, profile, exists)) return result;
    int header = find_section(profile, section);
    if (header < 0) return result;
    std::size_t end;
    int at = find_key(profile, header, key, end);
    if (at < 0) return result;
    std::string_view value;
    profile.lines[static_cast<std::size_t>(at)].key_value(nullptr, &value);
    return std::string(value);
}

int profile_read_int(const char* file, const char* section, const char* key, int fallback) {
    std::string text = profile_read_string(file, section, key, "");
    int value;
    return parse_leading_int(text.c_str(), value) ? value : fallback;
}

bool profile_write_string(const char* file, const char* section, const char* key, const char* value) {
    if (!file || !*file || !section || !key || !*key) return false;
    if (!value) value = "";
    // A line feed in a value would make lines of its own in the file.
    if (std::strpbrk(value, "\r\n") || std::strpbrk(key, "\r\n=[") || std::strpbrk(section, "\r\n]"))
        return false;
    Profile profile;
    bool exists;
    if (!load(file, profile, exists)) return false;
    const std::string nl_cr = profile.crlf ? "\r" : "";

    int header = find_section(profile, section);
    if (header < 0) {
        // Appended piece by piece: g++ 12 at -O3 takes "[" + string for an overlapping copy.
        std::string header_line = "[";
        header_line.append(section).append("]").append(nl_cr);
        profile.lines.push_back({header_line});
        profile.lines.push_back({std::string(key) + "=" + value + nl_cr});
        profile.ends_with_newline = true;
        return save(file, profile, exists);
    }
    std::size_t end;
    int at = find_key(profile, header, key, end);
    if (at >= 0) {
        Line& line = profile.lines[static_cast<std::size_t>(at)];
        std::string_view name;
        line.key_value(&name, nullptr);
        // The key keeps the spelling and indent it has in the file.
        std::size_t indent = line.text.find_first_not_of(" \t");
        std::string text = line.text.substr(0, indent) + std::string(name) + "=" + value + nl_cr;
        line.text = text;
    } else {
        if (end == profile.lines.size()) profile.ends_with_newline = true;
        profile.lines.insert(profile.lines.begin() + static_cast<long>(end),
                             Line{std::string(key) + "=" + value + nl_cr});
    }
    return save(file, profile, exists);
}

bool profile_write_int(const char* file, const char* section, const char* key, int value) {
    char text[16];
    std::snprintf(text, sizeof text, "%d", value);
    return profile_write_string(file, section, key, text);
}

bool profile_read_section(const char* file, const char* section, std::vector<ProfileEntry>& entries,
                          bool& found, int& error) {
    entries.clear();
    found = false;
    error = 0;
    Profile profile;
    bool exists;
    const bool loaded = load(file, profile, exists);
    if (!loaded || !exists) {
        error = !loaded ? (errno ? errno : EIO) : ENOENT;
        return false;
    }
    bool inside = false;
    for (std::size_t i = 0; i < profile.lines.size(); ++i) {
        const Line& line = profile.lines[i];
        std::string_view name;
        if (line.section_name(&name)) {
            inside = same_name(name, section);
            found = found || inside;
            continue;
        }
        const std::string_view text = trim(line.text);
        if (!inside || text.empty() || text.front() == ';' || text.front() == '#') continue;
        ProfileEntry entry;
        entry.line = static_cast<int>(i) + 1;
        std::string_view key, value;
        if (line.key_value(&key, &value)) {
            // "prefix = tarvostudio   ; the default"
            for (std::size_t at = 1; at < value.size(); ++at) {
                if ((value[at] == ';' || value[at] == '#') && is_blank(value[at - 1])) {
                    value = trim(value.substr(0, at));
                    break;
                }
            }
            entry.key = std::string(key);
            entry.value = std::string(value);
        } else {
            entry.value = std::string(text);
        }
        entries.push_back(std::move(entry));
    }
    return true;
}
