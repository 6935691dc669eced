// Makers' files: read bounded, parsed line by line, refused whole with the line and field that
// is wrong, and the one installed set of tables the decoder asks.
#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstring>
#include <fstream>
#include <map>
#include <span>

#include "mbus/decode/makers.h"
#include "platform/text.h"

namespace {

// Turns the text of makers' files into tables of VIF patterns and data-block layouts, and looks
// entries up in them for the decoder. A file's lines are split into tokens, and a Section carries
// the current maker and open block from one line to the next. Entries gather in tables private to
// the file and join the shared result only once the whole file has parsed, so a refused file
// leaves nothing behind. Folder and file order is kept throughout, because both lookups return the
// first match. The finished tables are published through an atomic pointer, with a separate owner
// keeping them alive.
constexpr std::string_view kFormatLine = "tarvostudio-makers";
constexpr int kFormatVersion = 1;
constexpr int kMaxScale = 12;

// Both views point into the text being parsed, so a token must not outlive that text; what is kept
// gets copied into the records.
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
                // Scanning resumes right after the closing quote, so in unit="m"x the x becomes a
                // bare word of its own, which parse_fields then refuses.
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

// Succeeds only when the number uses up the whole text, so "12x", "+3" and an empty text fail, as
// does a number too large for int. The value may already be overwritten when the range test fails,
// so callers must not use it after false.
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

// Bytes in hex, "??" for any byte, at most kMaxMakerPatternBytes.
bool parse_hex_pattern(std::string_view text, const char* what, uint8_t* bytes, uint8_t* wildcard, int& length,
                       std::string& error) {
    // Two characters make one byte, so an odd count cannot be split: "FF2" is refused, "FF21"
    // gives two bytes. The upper bound also keeps the writes below inside the callers' arrays of
    // kMaxMakerPatternBytes.
    if (text.empty() || text.size() % 2 != 0 || text.size() / 2 > static_cast<std::size_t>(kMaxMakerPatternBytes)) {
        error = std::string(what) + " must be 1 to " + std::to_string(kMaxMakerPatternBytes) + " bytes in hex";
        return false;
    }
    length = static_cast<int>(text.size() / 2);
    for (int k = 0; k < length; ++k) {
        const char hi = text[2 * k], lo = text[2 * k + 1];
        // Both characters must be '?'. A half wildcard such as "?F" falls through to the hex test
        // and is refused.
        wildcard[k] = hi == '?' && lo == '?';
        if (!wildcard[k] && (hex_digit(hi) < 0 || hex_digit(lo) < 0)) {
            error = "\"";
            error += text.substr(2 * k, 2);
            error += "\" is neither a hex byte nor ??";
            return false;
        }
        bytes[k] = wildcard[k] ? 0 : static_cast<uint8_t>(hex_digit(hi) * 16 + hex_digit(lo));
    }
    return true;
}

// The VIF block; it must be the maker's (VIF 0x7F/0xFF, or a VIFE 0x7F/0xFF in it), so that no
// file changes what an EN table says.
bool parse_pattern(std::string_view text, MakerRecord& r, std::string& error) {
    if (!parse_hex_pattern(text, "the VIF block", r.pattern, r.wildcard, r.pattern_length, error)) return false;
    bool marked = false;
    for (int k = 0; k < r.pattern_length; ++k) {
        // A wildcard has no fixed bit 7 to check and cannot serve as the maker's mark, so at least
        // one written byte has to provide it.
        if (r.wildcard[k]) continue;
        const bool last = k + 1 == r.pattern_length;
        // Bit 7 must be the opposite of "last", so equality is the error in both directions: set
        // on the last byte, or clear on an earlier one.
        if (((r.pattern[k] & 0x80) != 0) == last) {
            error = last ? "its last byte must end the block (bit 7 clear)"
                         : "every byte but the last must announce another (bit 7 set)";
            return false;
        }
        // VIF 7F is the maker's whole block; after VIF or VIFE FF the maker's VIFEs follow.
        if ((k == 0 && r.pattern[k] == 0x7F) || (!last && r.pattern[k] == 0xFF)) marked = true;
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
    // The limit applies to the UTF-8 bytes as written, before conversion, so an accented letter
    // counts as two.
    if (text.size() > kMaxMakerTextBytes) {
        error = "longer than " + std::to_string(kMaxMakerTextBytes) + " bytes";
        return false;
    }
    for (char c : text) {
        // The cast matters where char is signed: bytes from 0x80 up would be negative there,
        // compare below 0x20, and make every accented letter look like a control character.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
            error = "holds a control character";
            return false;
        }
    }
    out = utf8_to_cp1252(text);
    return true;
}

// The word to name in a message: the key of a key=value token, or the bare word itself.
std::string word_of(const Token& t) { return std::string(t.key.empty() ? t.value : t.key); }

// The key=value fields after a line's leading words: each known key at most once, the needed
// ones all there; read gives each its value.
template <class Read>
bool parse_fields(const std::vector<Token>& tokens, std::size_t first, std::string_view kind,
                  std::span<const std::string_view> keys, std::span<const bool> needed, Read read,
                  std::string& error) {
    std::vector<bool> seen(keys.size(), false);
    for (std::size_t i = first; i < tokens.size(); ++i) {
        const Token& t = tokens[i];
        const auto found = std::find(keys.begin(), keys.end(), t.key);
        if (t.key.empty() || found == keys.end()) {
            error = word_of(t) + ": not a field of a " + std::string(kind) + " line";
            return false;
        }
        const auto field = static_cast<std::size_t>(found - keys.begin());
        // Tested before read is called, so a second value never overwrites the first.
        if (seen[field]) {
            error = std::string(t.key) + ": given twice";
            return false;
        }
        seen[field] = true;
        std::string reason;
        if (!read(field, t.value, reason)) {
            error = std::string(t.key) + ": " + reason;
            return false;
        }
    }
    for (std::size_t field = 0; field < keys.size(); ++field) {
        if (needed[field] && !seen[field]) {
            error = std::string(keys[field]) + ": missing";
            return false;
        }
    }
    return true;
}

// What a record and a block's field both say: quantity, unit, scale, name.
constexpr std::string_view kMeaningKeys[] = {"quantity", "unit", "scale", "name"};

// The case numbers are positions in kMeaningKeys. parse_field reuses this with its index less 2,
// so its own key list must end with the same four keys in the same order.
bool read_meaning(std::size_t field, std::string_view value, std::string& quantity, std::string& unit, int& scale,
                  std::string& name, std::string& reason) {
    switch (field) {
        case 0: return parse_text(value, false, quantity, reason);
        case 1: return parse_text(value, true, unit, reason);
        case 2:
            // The reason is set before the test and ignored on success, a pattern the other number
            // fields follow too.
            reason = "a whole number from -12 to 12";
            return whole_number(value, -kMaxScale, kMaxScale, scale);
        default: return parse_text(value, false, name, reason);
    }
}

// How a block's field is read: as a record of the data-field code reads, or without sign.
struct FieldType {
    std::string_view name;
    uint8_t code;
    uint8_t bytes;
    bool is_unsigned;
};
constexpr FieldType kFieldTypes[] = {
    {"int8", 0x1, 1, false},   {"int16", 0x2, 2, false},  {"int24", 0x3, 3, false}, {"int32", 0x4, 4, false},
    {"int48", 0x6, 6, false},  {"int64", 0x7, 8, false},  {"uint8", 0x1, 1, true},  {"uint16", 0x2, 2, true},
    {"uint24", 0x3, 3, true},  {"uint32", 0x4, 4, true},  {"real32", 0x5, 4, false}, {"bcd2", 0x9, 1, false},
    {"bcd4", 0xA, 2, false},   {"bcd6", 0xB, 3, false},   {"bcd8", 0xC, 4, false},  {"bcd12", 0xE, 6, false},
};

// What one line leaves for the next. The -1 defaults mean any version or medium, and in_block is
// set only after a block has been pushed, so while it is true entries.blocks.back() exists and is
// the open block.
struct Section {
    bool open = false;
    char manufacturer[4] = {};
    int version = -1, medium = -1;
    bool in_block = false;  // the last line was a block or one of its fields
};

// Records and fields count together against the bounds.
std::size_t entry_count(const MakerTables& tables) {
    std::size_t n = tables.records.size();
    for (const MakerBlock& b : tables.blocks) n += b.fields.size();
    return n;
}

bool parse_maker_section(const std::vector<Token>& tokens, Section& section, std::string& error) {
    // Starts from a fresh section so that a version or medium given for the previous maker does
    // not carry over to this one.
    section = Section{};
    const std::string_view letters = tokens.size() > 1 && tokens[1].key.empty() ? tokens[1].value : "";
    if (letters.size() != 3 || !std::all_of(letters.begin(), letters.end(), [](char c) { return c >= 'A' && c <= 'Z'; })) {
        error = "maker: three capital letters, as the header's manufacturer code reads";
        return false;
    }
    // Only three bytes are copied; the fourth stays 0 from the reset and ends the string.
    std::memcpy(section.manufacturer, letters.data(), 3);
    constexpr std::string_view keys[] = {"version", "medium"};
    constexpr bool needed[] = {false, false};
    if (!parse_fields(tokens, 2, "maker", keys, needed,
                      [&](std::size_t field, std::string_view value, std::string& reason) {
                          reason = "a whole number from 0 to 255";
                          // The range starts at 0, so a file cannot write the -1 that stands for
                          // any; leaving the field out is how a file says it.
                          return whole_number(value, 0, 255, field == 0 ? section.version : section.medium);
                      },
                      error)) {
        return false;
    }
    section.open = true;
    return true;
}

bool parse_record(const std::vector<Token>& tokens, const Section& section, MakerRecord& r, std::string& error) {
    std::memcpy(r.manufacturer, section.manufacturer, 4);
    r.version = section.version;
    r.medium = section.medium;
    // The pattern is positional and must be a bare word straight after "record"; the key=value
    // fields start at token 2.
    if (tokens.size() < 2 || !tokens[1].key.empty()) {
        error = "vif: the record's VIF block in hex comes first";
        return false;
    }
    std::string reason;
    if (!parse_pattern(tokens[1].value, r, reason)) {
        error = "vif: " + reason;
        return false;
    }
    // The unit is needed although it may be empty, so a quantity without one has to say unit="".
    constexpr bool needed[] = {true, true, true, true};
    return parse_fields(tokens, 2, "record", kMeaningKeys, needed,
                        [&](std::size_t field, std::string_view value, std::string& why) {
                            return read_meaning(field, value, r.quantity, r.unit, r.scale, r.name, why);
                        },
                        error);
}

bool parse_block(const std::vector<Token>& tokens, const Section& section, MakerBlock& b, std::string& error) {
    std::memcpy(b.manufacturer, section.manufacturer, 4);
    b.version = section.version;
    b.medium = section.medium;
    // The caller hands over a zeroed block, and 0 would be read as a fixed length, so "any" has to
    // be set before the fields are read.
    b.length = -1;
    constexpr std::string_view keys[] = {"length", "lead"};
    constexpr bool needed[] = {false, false};
    if (!parse_fields(tokens, 1, "block", keys, needed,
                      [&](std::size_t field, std::string_view value, std::string& reason) {
                          if (field == 1) {
                              return parse_hex_pattern(value, "the lead", b.lead, b.wildcard, b.lead_length, reason);
                          }
                          reason = "a whole number from 1 to 255";
                          return whole_number(value, 1, 255, b.length);
                      },
                      error)) {
        return false;
    }
    // Waits until both fields are read, since they may come in either order. Such a block could
    // never match, as find_maker_block wants the exact length and enough data for the lead.
    if (b.length >= 0 && b.lead_length > b.length) {
        error = "lead: longer than the block";
        return false;
    }
    return true;
}

bool parse_field(const std::vector<Token>& tokens, const MakerBlock& block, MakerField& f, std::string& error) {
    constexpr std::string_view keys[] = {"at", "type", "quantity", "unit", "scale", "name"};
    constexpr bool needed[] = {true, true, true, true, true, true};
    // Set while the fields are read. "type" is a needed field and an unknown name is refused, so
    // the pointer is not null once parse_fields has succeeded.
    const FieldType* type = nullptr;
    if (!parse_fields(tokens, 1, "field", keys, needed,
                      [&](std::size_t field, std::string_view value, std::string& reason) {
                          if (field == 0) {
                              reason = "a whole number from 0 to 254";
                              return whole_number(value, 0, 254, f.at);
                          }
                          if (field == 1) {
                              const auto* found = std::find_if(std::begin(kFieldTypes), std::end(kFieldTypes),
                                                               [&](const FieldType& t) { return t.name == value; });
                              reason = "int8 to int64, uint8 to uint32, real32, or bcd2 to bcd12";
                              type = found == std::end(kFieldTypes) ? nullptr : found;
                              return type != nullptr;
                          }
                          return read_meaning(field - 2, value, f.quantity, f.unit, f.scale, f.name, reason);
                      },
                      error)) {
        return false;
    }
    f.code = type->code;
    f.bytes = type->bytes;
    f.is_unsigned = type->is_unsigned;
    // A block of any length is checked against 255 only. It can therefore match data shorter than
    // a field's end, and whoever reads the fields must compare at + bytes with the actual length.
    const int room = block.length < 0 ? 255 : block.length;
    // With length=10, an int32 at 6 ends at 10 and fits; at 7 it would end at 11 and is refused.
    if (f.at + f.bytes > room) {
        error = "at: the field runs past the block's " + std::to_string(room) + " bytes";
        return false;
    }
    return true;
}

// A block line needs at least one field line after it.
bool close_block(Section& section, const MakerTables& entries, std::string& error) {
    if (section.in_block && entries.blocks.back().fields.empty()) {
        error = "block: no field line after it (line " + std::to_string(entries.blocks.back().line) + ")";
        return false;
    }
    section.in_block = false;
    return true;
}

// Tokens must not be empty. name must be the heap string that ends up in MakerTables::files, since
// records and blocks keep its c_str() pointer.
bool parse_maker_line(const std::vector<Token>& tokens, Section& section, const std::string* name, int line,
                      MakerTables& entries, std::string& error) {
    const std::string_view kind = tokens[0].value;
    constexpr const char* kKinds = ": a line starts with maker, record, block or field";
    if (!tokens[0].key.empty()) {
        error = std::string(tokens[0].key) + kKinds;
        return false;
    }
    const bool is_field = kind == "field";
    // Comes before the kind is looked at, so every line but a field ends the open block. It must
    // also precede parse_maker_section, which resets in_block and would hide an empty block.
    if (!is_field && !close_block(section, entries, error)) return false;
    if (kind == "maker") return parse_maker_section(tokens, section, error);
    if (kind != "record" && kind != "block" && !is_field) {
        error = std::string(kind) + kKinds;
        return false;
    }
    if (!section.open) {
        error = std::string(kind) + ": no maker line before it";
        return false;
    }
    if (is_field && !section.in_block) {
        error = "field: no block line before it";
        return false;
    }
    // Tested before adding, so 512 entries are allowed and the next is refused. A block line is
    // refused at the limit too, as there is no room left for the field it needs.
    if (entry_count(entries) >= static_cast<std::size_t>(kMaxMakerRecordsPerFile)) {
        error = std::string(kind) + ": more than " + std::to_string(kMaxMakerRecordsPerFile) +
                " records and fields in one file";
        return false;
    }
    if (kind == "record") {
        // Built apart and pushed only when it parsed; the zeroed arrays also leave the pattern
        // bytes beyond pattern_length defined.
        MakerRecord r{};
        r.file = name->c_str();
        r.line = line;
        if (!parse_record(tokens, section, r, error)) return false;
        entries.records.push_back(std::move(r));
    } else if (kind == "block") {
        MakerBlock b{};
        b.file = name->c_str();
        b.line = line;
        if (!parse_block(tokens, section, b, error)) return false;
        entries.blocks.push_back(std::move(b));
        section.in_block = true;
    } else {
        MakerField f{};
        f.line = line;
        if (!parse_field(tokens, entries.blocks.back(), f, error)) return false;
        entries.blocks.back().fields.push_back(std::move(f));
    }
    return true;
}

// Keeps the installed tables alive; the atomic pointer that readers load owns nothing.
std::shared_ptr<const MakerTables> g_owner;

}  // namespace

std::atomic<const MakerTables*> maker_detail::installed{nullptr};

// Works through the text line by line and stops at the first bad one. Since entries are collected
// locally, every return of false leaves the caller's tables as they were.
bool parse_maker_file(std::string_view text, const std::string& name, MakerTables& tables, std::string& error) {
    if (text.size() > kMaxMakerFileBytes) {
        error = "larger than " + std::to_string(kMaxMakerFileBytes) + " bytes";
        return false;
    }
    // The string gets its own heap allocation so that its address, and the pointers records hold
    // into it, survive moves of the tables and growth of the files vector.
    auto owned_name = std::make_unique<std::string>(name);
    MakerTables entries;  // this file's alone, until it is read whole
    std::vector<Token> tokens;
    Section section;
    bool format_seen = false;
    int line_number = 0;
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        // When the last line has no newline, end is the text's size and start goes one past it,
        // which ends the loop. A final newline does not count as an extra empty line.
        start = end + 1;
        ++line_number;
        // Files with CRLF endings are accepted; left in place, the '\r' would become part of the
        // last unquoted word or value.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        const std::string where = "line " + std::to_string(line_number) + ": ";
        if (line.size() > kMaxMakerLineBytes) {
            error = where + "longer than " + std::to_string(kMaxMakerLineBytes) + " bytes";
            return false;
        }
        // Covers the whole line, comments included. Tokens are cut only at ASCII characters, so
        // their text is valid UTF-8 when parse_text converts it.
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
        if (!parse_maker_line(tokens, section, owned_name.get(), line_number, entries, reason)) {
            error = where + reason;
            return false;
        }
    }
    // Reached by an empty text or one of blanks and comments only.
    if (!format_seen) {
        error = "line 1: format: the first line must be \"tarvostudio-makers 1\"";
        return false;
    }
    std::string reason;
    // A block at the end of the file has no later line to close it, so it is checked here.
    if (!close_block(section, entries, reason)) {
        error = "line " + std::to_string(entries.blocks.back().line) + ": " + reason;
        return false;
    }
    // Nothing is refused from here on. The unique_ptr moves but its string stays put, so the file
    // pointers in the entries remain valid.
    tables.files.push_back(std::move(owned_name));
    for (MakerRecord& r : entries.records) tables.records.push_back(std::move(r));
    for (MakerBlock& b : entries.blocks) tables.blocks.push_back(std::move(b));
    return true;
}

// Reads every folder it can and reports the rest in errors; a refused file does not stop the
// others. The result is never null, though it may hold no entries.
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
        // The whole folder is dropped because the directory's listing order is unspecified:
        // keeping the first 64 names would make the choice of files depend on it.
        if (too_many) {
            errors.push_back(folder.string() + ": more than " + std::to_string(kMaxMakerFilesPerFolder) +
                             " maker files: none of this folder is read");
            continue;
        }
        // The lookups return the first match, so without a fixed order the winner between two
        // files could differ from one system to another.
        std::sort(files.begin(), files.end());
        for (const std::filesystem::path& path : files) {
            const std::string shown = path.string();
            std::ifstream in(path, std::ios::binary);
            // One byte more than allowed, 65537, so that an oversized file fills the buffer and is
            // refused by parse_maker_file without being read to its end.
            std::string text(kMaxMakerFileBytes + 1, '\0');
            in.read(text.data(), static_cast<std::streamsize>(text.size()));
            // A file shorter than the buffer sets both eof and fail, which is the normal case
            // here. Fail without eof means the file did not open or the read broke off.
            if (in.bad() || (!in && !in.eof())) {
                errors.push_back(shown + ": cannot be read");
                continue;
            }
            text.resize(static_cast<std::size_t>(in.gcount()));
            // Parsed into tables of its own so that its size is known before it is merged.
            MakerTables one;
            std::string reason;
            if (!parse_maker_file(text, path.filename().string(), one, reason)) {
                errors.push_back(shown + ": " + reason + "; the file is not used");
                continue;
            }
            // With 4000 entries held, a file of 200 is refused, yet a later one of 96 still fits,
            // because the loop goes on.
            if (entry_count(*tables) + entry_count(one) > static_cast<std::size_t>(kMaxMakerRecords)) {
                errors.push_back(shown + ": the maker files hold more than " + std::to_string(kMaxMakerRecords) +
                                 " records and fields together; this file is not used");
                continue;
            }
            for (auto& name : one.files) tables->files.push_back(std::move(name));
            for (MakerRecord& r : one.records) tables->records.push_back(std::move(r));
            for (MakerBlock& b : one.blocks) tables->blocks.push_back(std::move(b));
        }
    }
    return tables;
}

void install_maker_tables(std::shared_ptr<const MakerTables> tables) {
    // Must come before the move, which would leave tables empty and store null. It also means the
    // old tables are freed only after the pointer has left them. No caller may hold a pointer from
    // installed_maker_tables() across this call. The release pairs with the acquire there, so a
    // reader that sees the pointer sees the filled tables.
    maker_detail::installed.store(tables.get(), std::memory_order_release);
    g_owner = std::move(tables);
}

std::vector<std::string> load_installed_maker_tables() {
    std::vector<std::string> errors;
    // Files that were read are installed even when others were refused, so a non-empty result does
    // not mean there are no tables.
    install_maker_tables(load_maker_folders(maker_folders(), errors));
    return errors;
}

// Scans in table order, so an entry for one version or with fixed bytes has to stand before a more
// general one to take effect. vif_block must hold length bytes.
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

const MakerBlock* find_maker_block(const MakerTables& tables, const char manufacturer[4], int version, int medium,
                                   const uint8_t* data, int length) {
    for (const MakerBlock& b : tables.blocks) {
        if (std::memcmp(b.manufacturer, manufacturer, 3) != 0) continue;
        if ((b.version >= 0 && b.version != version) || (b.medium >= 0 && b.medium != medium)) continue;
        // The second test keeps the comparison below from reading past the data when the block's
        // length is any.
        if ((b.length >= 0 && b.length != length) || b.lead_length > length) continue;
        int k = 0;
        while (k < b.lead_length && (b.wildcard[k] || b.lead[k] == data[k])) ++k;
        if (k == b.lead_length) return &b;
    }
    return nullptr;
}
