// Makers' files: read bounded, parsed line by line, refused whole with the line and field that
// is wrong, and the one installed set of tables the decoder asks.
#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstring>
#include <fstream>
#include <map>

#include "mbus/decode/makers.h"
#include "platform/text.h"

namespace {

constexpr std::string_view kFormatLine = "tarvostudio-makers";
constexpr int kFormatVersion = 1;
constexpr int kMaxScale = 12;

struct Token {
    std::string_view key;    // before '=', empty for a bare word
    std::string_view value;  // the word, or after '=' (quotes removed)
};

// Splits a line into words and key=value fields; a value may be quoted to hold blanks. '#'
// outside quotes starts a comment. False with the reason for a quote left open.
bool tokenize(std::string_view line, std::vector<Token>& tokens, std::string& error) {
    tokens.clear();
    std::size_t i = 0;
    while (i < line.size()) {
        const char c = line[i];
        if (c == ' ' || c == '\t') {
            ++i;
            continue;
        }
        if (c == '#') break;
        const std::size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '=' && line[i] != '#') ++i;
        Token token{{}, line.substr(start, i - start)};
        if (i < line.size() && line[i] == '=') {
            token.key = token.value;
            ++i;
            if (i < line.size() && line[i] == '"') {
                const std::size_t close = line.find('"', i + 1);
                if (close == std::string_view::npos) {
                    error = std::string(token.key) + ": the quote is not closed";
                    return false;
                }
                token.value = line.substr(i + 1, close - i - 1);
                i = close + 1;
            } else {
                const std::size_t value_start = i;
                while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '#') ++i;
                token.value = line.substr(value_start, i - value_start);
            }
        }
        tokens.push_back(token);
    }
    return true;
}

bool whole_number(std::string_view text, int low, int high, int& value) {
    const char* end = text.data() + text.size();
    const auto result = std::from_chars(text.data(), end, value);
    return !text.empty() && result.ec == std::errc() && result.ptr == end && value >= low && value <= high;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The VIF block in hex, "??" for any byte; it must be the maker's (VIF 0x7F/0xFF, or a VIFE
// 0x7F/0xFF in it), so that no file changes what an EN table says.
bool parse_pattern(std::string_view text, MakerRecord& r, std::string& error) {
    if (text.empty() || text.size() % 2 != 0 || text.size() / 2 > static_cast<std::size_t>(kMaxMakerPatternBytes)) {
        error = "the VIF block must be 1 to " + std::to_string(kMaxMakerPatternBytes) + " bytes in hex";
        return false;
    }
    r.pattern_length = static_cast<int>(text.size() / 2);
    bool marked = false;
    for (int k = 0; k < r.pattern_length; ++k) {
        const char hi = text[2 * k], lo = text[2 * k + 1];
        r.wildcard[k] = hi == '?' && lo == '?';
        if (!r.wildcard[k] && (hex_digit(hi) < 0 || hex_digit(lo) < 0)) {
            error = "\"";
            error += text.substr(2 * k, 2);
            error += "\" is neither a hex byte nor ??";
            return false;
        }
        r.pattern[k] = r.wildcard[k] ? 0 : static_cast<uint8_t>(hex_digit(hi) * 16 + hex_digit(lo));
        const bool last = k + 1 == r.pattern_length;
        if (!r.wildcard[k] && ((r.pattern[k] & 0x80) != 0) == last) {
            error = last ? "its last byte must end the block (bit 7 clear)"
                         : "every byte but the last must announce another (bit 7 set)";
            return false;
        }
        // VIF 7F is the maker's whole block; after VIF or VIFE FF the maker's VIFEs follow.
        if (!r.wildcard[k] && ((k == 0 && r.pattern[k] == 0x7F) || (!last && r.pattern[k] == 0xFF))) marked = true;
    }
    if (!marked) {
        error = "not a maker's block: it needs VIF 7F, or VIF or VIFE FF before its last byte";
        return false;
    }
    return true;
}

// A text field: printable, not empty (but the unit), at most kMaxMakerTextBytes, in Windows-1252.
bool parse_text(std::string_view text, bool may_be_empty, std::string& out, std::string& error) {
    if (text.empty() && !may_be_empty) {
        error = "must not be empty";
        return false;
    }
    if (text.size() > kMaxMakerTextBytes) {
        error = "longer than " + std::to_string(kMaxMakerTextBytes) + " bytes";
        return false;
    }
    for (char c : text) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
            error = "holds a control character";
            return false;
        }
    }
    out = utf8_to_cp1252(text);
    return true;
}

struct Section {
    bool open = false;
    char manufacturer[4] = {};
    int version = -1, medium = -1;
};

bool parse_maker_line(const std::vector<Token>& tokens, Section& section, const std::string* name, int line,
                      std::vector<MakerRecord>& records, std::string& error) {
    const std::string_view kind = tokens[0].value;
    if (!tokens[0].key.empty()) {
        error = std::string(tokens[0].key) + ": a line starts with maker or record";
        return false;
    }
    if (kind == "maker") {
        section = Section{};
        const std::string_view letters = tokens.size() > 1 && tokens[1].key.empty() ? tokens[1].value : "";
        if (letters.size() != 3 || !std::all_of(letters.begin(), letters.end(), [](char c) { return c >= 'A' && c <= 'Z'; })) {
            error = "maker: three capital letters, as the header's manufacturer code reads";
            return false;
        }
        std::memcpy(section.manufacturer, letters.data(), 3);
        for (std::size_t i = 2; i < tokens.size(); ++i) {
            const Token& t = tokens[i];
            int* field = t.key == "version" ? &section.version : t.key == "medium" ? &section.medium : nullptr;
            if (!field) {
                error = (t.key.empty() ? std::string(t.value) : std::string(t.key)) + ": not a field of a maker line";
                return false;
            }
            if (!whole_number(t.value, 0, 255, *field)) {
                error = std::string(t.key) + ": a whole number from 0 to 255";
                return false;
            }
        }
        section.open = true;
        return true;
    }
    if (kind != "record") {
        error = std::string(kind) + ": a line starts with maker or record";
        return false;
    }
    if (!section.open) {
        error = "record: no maker line before it";
        return false;
    }
    MakerRecord r{};
    std::memcpy(r.manufacturer, section.manufacturer, 4);
    r.version = section.version;
    r.medium = section.medium;
    r.file = name->c_str();
    r.line = line;
    if (tokens.size() < 2 || !tokens[1].key.empty()) {
        error = "vif: the record's VIF block in hex comes first";
        return false;
    }
    std::string reason;
    if (!parse_pattern(tokens[1].value, r, reason)) {
        error = "vif: " + reason;
        return false;
    }
    bool seen[4] = {};
    static constexpr const char* kFields[4] = {"quantity", "unit", "scale", "name"};
    for (std::size_t i = 2; i < tokens.size(); ++i) {
        const Token& t = tokens[i];
        const auto* found = std::find(std::begin(kFields), std::end(kFields), t.key);
        if (t.key.empty() || found == std::end(kFields)) {
            error = (t.key.empty() ? std::string(t.value) : std::string(t.key)) + ": not a field of a record";
            return false;
        }
        const auto field = static_cast<std::size_t>(found - std::begin(kFields));
        if (seen[field]) {
            error = std::string(t.key) + ": given twice";
            return false;
        }
        seen[field] = true;
        bool ok = true;
        switch (field) {
            case 0: ok = parse_text(t.value, false, r.quantity, reason); break;
            case 1: ok = parse_text(t.value, true, r.unit, reason); break;
            case 2:
                ok = whole_number(t.value, -kMaxScale, kMaxScale, r.scale);
                reason = "a whole number from -12 to 12";
                break;
            case 3: ok = parse_text(t.value, false, r.name, reason); break;
        }
        if (!ok) {
            error = std::string(t.key) + ": " + reason;
            return false;
        }
    }
    for (std::size_t field = 0; field < 4; ++field) {
        if (!seen[field]) {
            error = std::string(kFields[field]) + ": missing";
            return false;
        }
    }
    if (records.size() >= static_cast<std::size_t>(kMaxMakerRecordsPerFile)) {
        error = "record: more than " + std::to_string(kMaxMakerRecordsPerFile) + " records in one file";
        return false;
    }
    records.push_back(std::move(r));
    return true;
}

std::shared_ptr<const MakerTables> g_owner;

}  // namespace

std::atomic<const MakerTables*> maker_detail::installed{nullptr};

bool parse_maker_file(std::string_view text, const std::string& name, MakerTables& tables, std::string& error) {
    if (text.size() > kMaxMakerFileBytes) {
        error = "larger than " + std::to_string(kMaxMakerFileBytes) + " bytes";
        return false;
    }
    auto owned_name = std::make_unique<std::string>(name);
    std::vector<MakerRecord> records;
    std::vector<Token> tokens;
    Section section;
    bool format_seen = false;
    int line_number = 0;
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        start = end + 1;
        ++line_number;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        const std::string where = "line " + std::to_string(line_number) + ": ";
        if (line.size() > kMaxMakerLineBytes) {
            error = where + "longer than " + std::to_string(kMaxMakerLineBytes) + " bytes";
            return false;
        }
        if (!is_valid_utf8(line)) {
            error = where + "not UTF-8";
            return false;
        }
        std::string reason;
        if (!tokenize(line, tokens, reason)) {
            error = where + reason;
            return false;
        }
        if (tokens.empty()) continue;
        if (!format_seen) {
            int version = 0;
            if (tokens.size() != 2 || tokens[0].value != kFormatLine || !tokens[0].key.empty() ||
                !whole_number(tokens[1].value, kFormatVersion, kFormatVersion, version)) {
                error = where + "format: the first line must be \"tarvostudio-makers 1\"";
                return false;
            }
            format_seen = true;
            continue;
        }
        if (!parse_maker_line(tokens, section, owned_name.get(), line_number, records, reason)) {
            error = where + reason;
            return false;
        }
    }
    if (!format_seen) {
        error = "line 1: format: the first line must be \"tarvostudio-makers 1\"";
        return false;
    }
    tables.files.push_back(std::move(owned_name));
    for (MakerRecord& r : records) tables.records.push_back(std::move(r));
    return true;
}

std::shared_ptr<const MakerTables> load_maker_folders(const std::vector<std::filesystem::path>& folders,
                                                      std::vector<std::string>& errors) {
    auto tables = std::make_shared<MakerTables>();
    for (const std::filesystem::path& folder : folders) {
        std::error_code error;
        if (!std::filesystem::is_directory(folder, error)) continue;
        std::vector<std::filesystem::path> files;
        bool too_many = false;
        for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
            if (it->path().extension() != ".makers" || !it->is_regular_file(error)) continue;
            if (files.size() >= static_cast<std::size_t>(kMaxMakerFilesPerFolder)) {
                too_many = true;
                break;
            }
            files.push_back(it->path());
        }
        if (error) errors.push_back(folder.string() + ": cannot be read: " + error.message());
        if (too_many) {
            errors.push_back(folder.string() + ": more than " + std::to_string(kMaxMakerFilesPerFolder) +
                             " maker files: none of this folder is read");
            continue;
        }
        std::sort(files.begin(), files.end());
        for (const std::filesystem::path& path : files) {
            const std::string shown = path.string();
            std::ifstream in(path, std::ios::binary);
            std::string text(kMaxMakerFileBytes + 1, '\0');
            in.read(text.data(), static_cast<std::streamsize>(text.size()));
            if (in.bad() || (!in && !in.eof())) {
                errors.push_back(shown + ": cannot be read");
                continue;
            }
            text.resize(static_cast<std::size_t>(in.gcount()));
            MakerTables one;
            std::string reason;
            if (!parse_maker_file(text, path.filename().string(), one, reason)) {
                errors.push_back(shown + ": " + reason + "; the file is not used");
                continue;
            }
            if (tables->records.size() + one.records.size() > static_cast<std::size_t>(kMaxMakerRecords)) {
                errors.push_back(shown + ": the maker files hold more than " + std::to_string(kMaxMakerRecords) +
                                 " records together; this file is not used");
                continue;
            }
            for (auto& name : one.files) tables->files.push_back(std::move(name));
            for (MakerRecord& r : one.records) tables->records.push_back(std::move(r));
        }
    }
    return tables;
}

void install_maker_tables(std::shared_ptr<const MakerTables> tables) {
    maker_detail::installed.store(tables.get(), std::memory_order_release);
    g_owner = std::move(tables);
}

std::vector<std::string> load_installed_maker_tables() {
    std::vector<std::string> errors;
    install_maker_tables(load_maker_folders(maker_folders(), errors));
    return errors;
}

const MakerRecord* find_maker_record(const MakerTables& tables, const char manufacturer[4], int version, int medium,
                                     const uint8_t* vif_block, int length) {
    for (const MakerRecord& r : tables.records) {
        if (r.pattern_length != length || std::memcmp(r.manufacturer, manufacturer, 3) != 0) continue;
        if ((r.version >= 0 && r.version != version) || (r.medium >= 0 && r.medium != medium)) continue;
        int k = 0;
        while (k < length && (r.wildcard[k] || r.pattern[k] == vif_block[k])) ++k;
        if (k == length) return &r;
    }
    return nullptr;
}
