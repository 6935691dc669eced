/*
 * Reads, checks and writes the bus inventory, a JSON file that lists devices. Reading goes over
 * the text twice: a pass of parser events notes the line of each field and refuses repeated keys,
 * deep nesting and overlong lists, then the built document is checked from the header down to each
 * device. The checks stop at the first fault and name it by its path, which the noted lines turn
 * into a line number. A read that fails leaves the inventory empty. Writing builds an ordered
 * document from the same structures and replaces the file with its text.
 */
#include "store/inventory_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <new>
#include <unordered_map>
#include <unordered_set>

#include "mbus/commands/device_kind.h"
#include "mbus/commands/parameter_input.h"
#include "mbus/commands/user_data.h"
#include "mbus/decode/decode.h"
#include "mbus/link/baud_rates.h"
#include "platform/file_replace.h"
#include "platform/text_parse.h"
#include "platform/text.h"
#include "platform/wall_clock.h"

using nlohmann::json;

namespace {

// ---- Where each field stands in the text -------------------------------------------------

// A character iterator that leaves behind how far the parser has read, so that each parse
// event can be given the line of its token.
struct TrackedChar {
    using iterator_category = std::forward_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;
    const char* at = nullptr;
    // The parser takes its iterators by value, so the position has to live outside them. Every
    // copy points to the same variable, which LineRecorder reads during the events.
    const char** furthest = nullptr;
    reference operator*() const { return *at; }
    TrackedChar& operator++() {
        ++at;
        // The mark only moves forward: a copy that lags behind and is advanced later must not pull
        // it back.
        if (at > *furthest) *furthest = at;
        return *this;
    }
    TrackedChar operator++(int) {
        TrackedChar before = *this;
        ++*this;
        return before;
    }
    bool operator==(const TrackedChar& other) const { return at == other.at; }
    bool operator!=(const TrackedChar& other) const { return at != other.at; }
};

using FieldLines = std::unordered_map<std::string, int>;

// The line of every field by its path ("devices[3].primary"), from one pass of the parser's
// events. A field given twice in one object is refused here: which one counts is unclear. So
// are nesting and a device list beyond the bounds, before the document is built.
class LineRecorder {
public:
    // begin is the start of the text, and furthest the variable that the TrackedChar iterators
    // advance. Both must outlive the recorder, which stores the pointers only.
    LineRecorder(const char* begin, const char** furthest) : begin_(begin), counted_(begin), furthest_(furthest) {}

    FieldLines lines;
    // Set just before a callback returns false. That return value stops the parser, and
    // parse_bounded hands this error on.
    InventoryError error;
    bool syntax_failed = false;

    bool null() { return value(); }
    bool boolean(bool) { return value(); }
    bool number_integer(json::number_integer_t) { return value(); }
    bool number_unsigned(json::number_unsigned_t) { return value(); }
    bool number_float(json::number_float_t, const std::string&) { return value(); }
    bool string(std::string&) { return value(); }
    bool binary(json::binary_t&) { return value(); }
    bool start_object(std::size_t) { return open(false); }
    bool start_array(std::size_t) { return open(true); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }
    // The key comes as an event of its own before its value, so the name waits in the frame until
    // next_path joins it to the path. A second "baud" in the first device is reported as
    // devices[0].baud.
    bool key(std::string& name) {
        Frame& f = frames_.back();
        if (!f.keys.insert(name).second) {
            std::string path = f.path.empty() ? name : f.path + "." + name;
            error = {token_line(), path, "given twice: give each field once"};
            return false;
        }
        f.key = name;
        return true;
    }
    bool parse_error(std::size_t byte, const std::string&, const nlohmann::detail::exception& e) {
        syntax_failed = true;
        // The parser counts bytes from 1, so byte 1 is the character at begin_. A count of 0 is
        // held at the start rather than pointing before the text.
        error.line = line_at(begin_ + (byte > 0 ? byte - 1 : 0));
        std::string what = e.what();
        // The library's text gives its own position up to "column N: ", and only what follows is
        // kept, since the error carries the line itself. If there is no such mark, the whole text
        // is used.
        std::size_t colon = what.find(": ", what.find("column"));
        error.reason = "not valid JSON: " + (colon == std::string::npos ? what : what.substr(colon + 2));
        return false;
    }

private:
    struct Frame {
        bool array = false;
        // The index of the next element. As next_path raises it when it names an element, it is
        // afterwards also the number of elements met so far, which counted() relies on.
        int next_index = 0;
        std::string key;
        std::string path;
        std::unordered_set<std::string> keys;  // of an object, to refuse one given twice
    };

    // Naming an array element uses up its index, so this must be called exactly once for each
    // value. In the array "devices" with next_index 3 it gives devices[3]; inside that object the
    // key primary then gives devices[3].primary. The document itself has the empty path.
    std::string next_path() {
        if (frames_.empty()) return "";
        Frame& f = frames_.back();
        if (f.array) return f.path + "[" + std::to_string(f.next_index++) + "]";
        return f.path.empty() ? f.key : f.path + "." + f.key;
    }
    // The token just read ends before any blank or delimiter the lexer looked ahead at.
    int token_line() {
        // The mark stands one past the last character read. A number ends only when the lexer sees
        // what follows it: for "5," the walk back passes the comma and stops on the 5, so a line
        // break after a value does not count towards its line.
        const char* p = *furthest_ - 1;
        while (p > begin_ && (std::strchr(" \t\r\n,:]}", *p) != nullptr)) --p;
        return line_at(p);
    }
    int line_at(const char* p) {
        // Counting resumes where the last call stopped, so the text is gone through once however
        // many fields there are. It cannot go back: for a place before counted_ the current line
        // is returned.
        for (; counted_ < p; ++counted_) {
            if (*counted_ == '\n') ++line_;
        }
        return line_;
    }
    // Only the fields the check may name get a line: the top level, the rates and the devices'
    // own fields down to a recipe's SND_UD (devices[0].recipe.readouts[0].send.ci). What a
    // reader ignores costs no memory beyond the document itself.
    bool wanted(const std::string& path) const {
        // The size is the number of objects and arrays open around the value. For
        // devices[0].recipe.readouts[0].send.ci these are the document, the device list, the
        // device, the recipe, the readouts, the readout and send: seven, the limit below.
        if (frames_.size() <= 1) return true;
        if (path.compare(0, 6, "rates[") == 0) return frames_.size() <= 3;
        return frames_.size() <= 7 && path.compare(0, 8, "devices[") == 0;
    }
    bool record(const std::string& path) {
        if (!counted(path)) return false;
        if (wanted(path)) lines.emplace(path, token_line());
        return true;
    }
    bool value() { return record(next_path()); }
    bool open(bool array) {
        // An object or array is itself a value of its parent, so it is named and recorded before
        // its own frame is pushed. The root is recorded this way under the empty path, the last
        // resort of Checker::line_of.
        std::string path = next_path();
        if (!record(path)) return false;
        // Tested before the push, so that frames_ holds at most kMaxInventoryDepth entries and a
        // deeper text ends the parse at once.
        if (frames_.size() >= kMaxInventoryDepth) {
            error = {token_line(), path,
                     "nested more than " + std::to_string(kMaxInventoryDepth) + " deep: an inventory nests three deep"};
            return false;
        }
        frames_.push_back({array, 0, "", path, {}});
        return true;
    }
    // The devices are counted as they come, so that a huge list is refused before it is built.
    bool counted(const std::string& path) {
        // Only the direct elements of the top-level list are counted: two frames are open, the
        // document and the list, and after "devices[" the path has no further dot or bracket. Any
        // other value passes.
        if (frames_.size() != 2 || path.compare(0, 8, "devices[") != 0 ||
            path.find_first_of(".[", 8) != std::string::npos) {
            return true;
        }
        // next_path has already counted this device. The last one allowed therefore arrives with
        // next_index equal to the limit, and the one after it is refused.
        if (frames_.back().next_index <= static_cast<int>(kMaxInventoryDevices)) return true;
        error = {token_line(), "devices",
                 "lists more than " + std::to_string(kMaxInventoryDevices) + " devices: no bus holds that many"};
        return false;
    }
    bool close() {
        frames_.pop_back();
        return true;
    }

    const char* begin_;
    // Line breaks before this place are already included in line_.
    const char* counted_;
    int line_ = 1;
    const char** furthest_;
    std::vector<Frame> frames_;
};

// ---- Checking the document --------------------------------------------------------------

class Checker {
public:
    // Keeps references only, so the lines and the error must outlive the checker.
    Checker(const FieldLines& lines, InventoryError& error) : lines_(lines), error_(error) {}

    // Returns false in every case, so that a check can report and give up in one statement.
    // Callers pass the false straight up, which keeps the first fault from being overwritten.
    bool fail(const std::string& field, const std::string& reason) {
        error_ = {line_of(field), field, reason};
        return false;
    }
    // Cuts the path from its end until a recorded one is found. If devices[2].baud is missing, the
    // line is that of devices[2]. A top-level name that was not recorded falls back to the
    // document's line, and 0 means that no line is known.
    int line_of(std::string field) const {
        // A field that is missing is placed at the object that lacks it.
        for (;;) {
            auto it = lines_.find(field);
            if (it != lines_.end()) return it->second;
            std::size_t cut = field.find_last_of(".[");
            if (cut == std::string::npos) return field.empty() ? 0 : line_of("");
            field.resize(cut);
        }
    }

private:
    const FieldLines& lines_;
    InventoryError& error_;
};

std::string path_in(const std::string& object, const char* key) { return object.empty() ? key : object + "." + key; }

// Compares the form only: a digit wherever the pattern has a d, and the same character elsewhere.
// The pattern is 20 characters long, and the 1 taken off sizeof is its closing NUL.
bool is_iso_timestamp(const std::string& text) {
    static constexpr char kPattern[] = "dddd-dd-ddTdd:dd:ddZ";
    if (text.size() != sizeof kPattern - 1) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        bool digit = text[i] >= '0' && text[i] <= '9';
        if (kPattern[i] == 'd' ? !digit : text[i] != kPattern[i]) return false;
    }
    return true;
}

// Optional texts of the whole file; a null is the same as no field.
bool read_text(Checker& check, const json& object, const std::string& at, const char* key, std::string& out,
               bool timestamp = false) {
    auto it = object.find(key);
    // out is left as it was, so the caller's default stands for a field that is absent or null.
    if (it == object.end() || it->is_null()) return true;
    if (!it->is_string()) return check.fail(path_in(at, key), "must be a text");
    out = it->get<std::string>();
    if (timestamp && !is_iso_timestamp(out)) {
        return check.fail(path_in(at, key), "must be a UTC time such as 2027-01-02T03:04:05Z, not \"" + out + "\"");
    }
    return true;
}

bool read_int(Checker& check, const json& object, const std::string& at, const char* key, int first, int last,
              int& out) {
    auto it = object.find(key);
    std::string field = path_in(at, key);
    if (it == object.end()) return check.fail(field, "missing");
    // The range is tested on the wide integer, before anything is narrowed to int. 4294967297
    // would otherwise be cut to 1 and pass as an address. A null is refused here too, so callers
    // with an optional field look for it first.
    if (!it->is_number_integer() || it->get<json::number_integer_t>() < first ||
        it->get<json::number_integer_t>() > last) {
        return check.fail(field, "must be a whole number from " + std::to_string(first) + " to " +
                                     std::to_string(last) + ", not " + it->dump());
    }
    out = it->get<int>();
    return true;
}

bool read_rate(Checker& check, const json& value, const std::string& field, int& rate) {
    // The second comparison catches numbers that turn into a rate only when cut to int: 4294969696
    // is 2400 more than 2 to the power of 32 and would be taken for 2400.
    if (!value.is_number_integer() || baud_rate_index(value.get<int>()) < 0 ||
        value.get<json::number_integer_t>() != value.get<int>()) {
        return check.fail(field, "must be one of the rates 300 600 1200 2400 4800 9600 19200 38400, not " +
                                     value.dump());
    }
    rate = value.get<int>();
    return true;
}

// The fields beside "secondary" are for readers of the file; where given they must agree.
bool parts_agree(Checker& check, const json& device, const std::string& at, const SecondaryParts& parts) {
    struct Part {
        const char* key;
        json expected;
    };
    // The expected values are held as JSON so that the type counts as well: a version given as the
    // text "1" does not match the number 1.
    const Part kParts[] = {{"id", parts.id},
                           {"manufacturer", parts.manufacturer},
                           {"version", parts.version},
                           {"medium", parts.medium}};
    for (const Part& part : kParts) {
        auto it = device.find(part.key);
        if (it == device.end() || it->is_null() || *it == part.expected) continue;
        return check.fail(path_in(at, part.key), "is " + it->dump() + " but the secondary address says " +
                                                     part.expected.dump());
    }
    return true;
}

// ---- Reading recipes ----------------------------------------------------------------------

constexpr int kLongestKeep = 250;  // a readout keeps at most this many telegrams

bool read_one_byte(Checker& check, const json& value, const std::string& field, uint8_t& byte) {
    std::vector<uint8_t> bytes;
    std::string fault;
    // The text must parse and give exactly one byte; both "" and "50 51" are refused. byte is
    // written only on success.
    if (!value.is_string() || !parse_hex_bytes(value.get<std::string>(), bytes, fault) || bytes.size() != 1) {
        return check.fail(field, "must be one byte in hex, such as \"50\", not " + value.dump());
    }
    byte = bytes[0];
    return true;
}

// "reset": "" or a sub-code; "send": {"ci", "records"}, checked as tarvo-cli send checks it.
bool read_before(Checker& check, const json& step, const std::string& at, RecipeReadout& readout) {
    // With neither field the readout keeps its default ci and data, and nothing is sent before it.
    auto reset = step.find("reset");
    auto send = step.find("send");
    if (reset != step.end() && send != step.end()) {
        return check.fail(path_in(at, "send"), "give either reset or send before a readout, not both");
    }
    if (reset != step.end()) {
        // A reset is stored as a ci like any send, and its sub-code becomes the data: "" leaves
        // the data empty, "50" gives the single byte 0x50. readouts_document tells the two apart
        // again by this ci.
        readout.ci = kCiApplicationReset;
        if (reset->is_string() && reset->get<std::string>().empty()) return true;
        uint8_t subcode = 0;
        if (!read_one_byte(check, *reset, path_in(at, "reset"), subcode)) return false;
        readout.data = {subcode};
        return true;
    }
    if (send == step.end()) return true;
    const std::string field = path_in(at, "send");
    if (!send->is_object()) return check.fail(field, "must be an object such as {\"ci\": \"51\", \"records\": \"0F 02\"}");
    auto ci = send->find("ci");
    if (ci == send->end()) return check.fail(path_in(field, "ci"), "missing");
    if (!read_one_byte(check, *ci, path_in(field, "ci"), readout.ci)) return false;
    auto records = send->find("records");
    std::string fault;
    // records may be left out, which leaves the data empty; ci may not.
    if (records != send->end() &&
        (!records->is_string() || !parse_hex_bytes(records->get<std::string>(), readout.data, fault))) {
        return check.fail(path_in(field, "records"),
                          "must be hex bytes such as \"0F 02\"" + (fault.empty() ? std::string() : ": " + fault));
    }
    Text255 reason;
    // Comes last because it judges the ci and its data together, when both have been read.
    if (!check_user_data(readout.ci, readout.data.data(), static_cast<int>(readout.data.size()), reason)) {
        return check.fail(field, reason.c_str());
    }
    return true;
}

bool read_readouts(Checker& check, const json& recipe, const std::string& at, const char* key,
                   std::vector<RecipeReadout>& readouts) {
    auto list = recipe.find(key);
    const std::string field = path_in(at, key);
    // Absent and null both leave the list empty, while a written [] is refused below. An empty
    // list thus tells read_recipe that the field was not given.
    if (list == recipe.end() || list->is_null()) return true;
    if (!list->is_array() || list->empty()) {
        return check.fail(field, "must be a list of readouts, such as [{\"keep\": 1}]");
    }
    for (std::size_t i = 0; i < list->size(); ++i) {
        const std::string step_at = field + "[" + std::to_string(i) + "]";
        const json& step = (*list)[i];
        if (!step.is_object()) return check.fail(step_at, "must be an object: reset or send, and keep");
        RecipeReadout readout;
        if (!read_before(check, step, step_at, readout)) return false;
        auto keep = step.find("keep");
        // A missing keep and the text "all" leave the default in place, which readouts_document
        // writes as "all" for any value that is not positive.
        if (keep != step.end() && !(keep->is_string() && *keep == "all")) {
            if (!read_int(check, step, step_at, "keep", 1, kLongestKeep, readout.keep)) return false;
        }
        readouts.push_back(std::move(readout));
    }
    return true;
}

bool read_recipe(Checker& check, const json& device, const std::string& at, ReadingRecipe& recipe) {
    auto it = device.find("recipe");
    if (it == device.end() || it->is_null()) return true;
    const std::string field = path_in(at, "recipe");
    if (!it->is_object()) return check.fail(field, "must be an object with the meter's readouts");
    if (!read_readouts(check, *it, field, "readouts", recipe.readouts)) return false;
    // An empty list was refused inside read_readouts, so this is reached only when the field is
    // absent or null.
    if (recipe.readouts.empty()) return check.fail(path_in(field, "readouts"), "missing: list the readouts");
    if (!read_readouts(check, *it, field, "between", recipe.between)) return false;
    auto every = it->find("every");
    if (every != it->end() && !every->is_null()) {
        if (!every->is_string() || !parse_duration(every->get<std::string>(), recipe.every_ms)) {
            return check.fail(path_in(field, "every"),
                              "must be a duration of 1s to 7d such as 5m, 69m, 1h30m, not " + every->dump());
        }
        // The text is kept beside the milliseconds so that the file gets back what was written in
        // it: 69m stays 69m and does not become 1h9m.
        recipe.every = every->get<std::string>();
    } else if (!recipe.between.empty()) {
        return check.fail(path_in(field, "between"), "goes with every: the readouts between two budgeted ones");
    }
    return true;
}

std::string hex_of(const std::vector<uint8_t>& bytes) { return hex_text(bytes.data(), static_cast<int>(bytes.size())); }

// The reverse of read_readouts: ci alone decides whether a step is written as reset, as send or,
// when it is 0, with keep only. A change to one of the two functions needs the matching change in
// the other.
nlohmann::ordered_json readouts_document(const std::vector<RecipeReadout>& readouts) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const RecipeReadout& r : readouts) {
        nlohmann::ordered_json step = nlohmann::ordered_json::object();
        if (r.ci == kCiApplicationReset) {
            step["reset"] = hex_of(r.data);
        } else if (r.ci != 0) {
            step["send"] = {{"ci", hex_of({r.ci})}, {"records", hex_of(r.data)}};
        }
        step["keep"] = r.keep > 0 ? nlohmann::ordered_json(r.keep) : nlohmann::ordered_json("all");
        list.push_back(step);
    }
    return list;
}

// A change not yet verified: the state, and what was sent.
bool read_state(Checker& check, const json& value, const std::string& at, InventoryDevice& device) {
    if (!read_text(check, value, at, "state", device.state)) return false;
    if (!device.state.empty() && !inventory_state_known(device.state)) {
        // Looking up value["state"] is allowed here because a state that is not empty came from
        // that field. On a const document the operator requires the key to exist, which is why
        // contains() stands before each such lookup.
        return check.fail(path_in(at, "state"), std::string("must be \"") + kInventoryPending + "\", \"" +
                                                    kInventoryUnknown + "\", \"" + kInventoryNotFound + "\" or \"" +
                                                    kInventoryDuplicate + "\" (or null), not " + value["state"].dump());
    }
    if (value.contains("pending_primary") && !value["pending_primary"].is_null() &&
        !read_int(check, value, at, "pending_primary", kMinPrimaryAddress, kMaxPrimaryAddress, device.pending_primary)) {
        return false;
    }
    auto baud = value.find("pending_baud");
    if (baud != value.end() && !baud->is_null() && !read_rate(check, *baud, path_in(at, "pending_baud"), device.pending_baud)) {
        return false;
    }
    // The values -1 and 0 stand for no pending address and no pending rate. A state that is a
    // change must have at least one of them set, or nobody could tell what was sent to the device.
    if (inventory_state_is_change(device.state) && device.pending_primary < 0 && device.pending_baud == 0) {
        return check.fail(path_in(at, "state"), "names a change, but neither pending_primary nor pending_baud says which");
    }
    // Pending values are still checked above when the state is no change, but are then dropped, so
    // that the device does not carry a change that its state does not claim.
    if (!inventory_state_is_change(device.state)) {
        device.pending_primary = -1;
        device.pending_baud = 0;
    }
    return true;
}

// The secondary address is read first because the other identity fields are compared with its
// parts and the kind is derived from it. A failure may leave the device half filled; read_document
// adds it to the list only after success.
bool read_device(Checker& check, const json& value, const std::string& at, InventoryDevice& device) {
    if (!value.is_object()) return check.fail(at, "must be an object with the device's fields");
    auto secondary = value.find("secondary");
    if (secondary == value.end()) return check.fail(path_in(at, "secondary"), "missing");
    SecondaryParts parts;
    if (!secondary->is_string() || !split_secondary(secondary->get<std::string>(), parts)) {
        return check.fail(path_in(at, "secondary"),
                          "must name one device as the search prints it, such as \"12345678-ABC-1-7\", not " +
                              secondary->dump());
    }
    device.secondary = secondary->get<std::string>();
    if (!parts_agree(check, value, at, parts)) return false;
    if (!read_int(check, value, at, "primary", 0, kHighestShownPrimary, device.primary)) return false;
    auto baud = value.find("baud");
    if (baud == value.end()) return check.fail(path_in(at, "baud"), "missing");
    if (!read_rate(check, *baud, path_in(at, "baud"), device.baud)) return false;
    if (!read_text(check, value, at, "note", device.note)) return false;
    if (!read_recipe(check, value, at, device.recipe)) return false;
    if (value.contains("answer_wait_ms") && !value["answer_wait_ms"].is_null() &&
        !read_int(check, value, at, "answer_wait_ms", 0, kMaxAnswerWaitMs, device.answer_wait_ms)) {
        return false;
    }
    // Both are written for readers and recognised again here (the file may be older than the
    // tool's names); what they say is ignored, but only in the form the tool writes them.
    std::string kind, medium_name;
    if (!read_text(check, value, at, "kind", kind)) return false;
    // read_text has already refused a kind that is neither text nor null, so only the name is left
    // to check.
    if (value.contains("kind") && !value["kind"].is_null() && !device_kind_named(kind)) {
        return check.fail(path_in(at, "kind"), std::string("must be \"") + device_kind_name(DeviceKind::temperature_converter) +
                                                   "\", \"" + device_kind_name(DeviceKind::pulse_converter) + "\" or \"" +
                                                   device_kind_name(DeviceKind::meter) + "\", not " +
                                                   value["kind"].dump());
    }
    if (!read_text(check, value, at, "medium_name", medium_name)) return false;
    device.kind = inventory_kind_of(device.secondary);
    return read_state(check, value, at, device);
}

bool read_header(Checker& check, const json& doc, Inventory& inventory) {
    if (!doc.is_object()) return check.fail("", "this is no bus inventory: it holds no JSON object");
    auto format = doc.find("format");
    auto type = doc.find("type");
    // The type is settled before the format's value is looked at, so that some other JSON file is
    // told it is no inventory rather than that its format is wrong. The empty path places the
    // error at the document itself.
    if (format == doc.end() || type == doc.end() || !type->is_string() || *type != kInventoryType) {
        return check.fail("", std::string("this is no bus inventory: it lacks \"type\": \"") + kInventoryType +
                                  "\" (a readout or another tool's file?)");
    }
    if (!format->is_number_integer() || format->get<json::number_integer_t>() < 1) {
        return check.fail("format", "must be a whole number from 1, not " + format->dump());
    }
    // Compared as a wide integer, so that a huge format number is reported as newer and not cut to
    // a small one.
    if (format->get<json::number_integer_t>() > kInventoryFormat) {
        return check.fail("format", "format " + format->dump() + " is newer than this tool reads (" +
                                        std::to_string(kInventoryFormat) + "): use a newer tarvo-cli");
    }
    if (!read_text(check, doc, "", "made_at", inventory.made_at, true)) return false;
    if (!read_text(check, doc, "", "written_at", inventory.written_at, true)) return false;
    if (!read_text(check, doc, "", "port", inventory.port)) return false;
    auto rates = doc.find("rates");
    if (rates == doc.end() || rates->is_null()) return true;
    if (!rates->is_array()) return check.fail("rates", "must be a list of rates, such as [2400, 9600]");
    for (std::size_t i = 0; i < rates->size(); ++i) {
        int rate = 0;
        std::string field = "rates[" + std::to_string(i) + "]";
        if (!read_rate(check, (*rates)[i], field, rate)) return false;
        // A plain search is enough: no rate enters twice, so the list cannot grow beyond the
        // number of known rates.
        for (int earlier : inventory.rates) {
            if (earlier == rate) return check.fail(field, std::to_string(rate) + " is listed twice");
        }
        inventory.rates.push_back(rate);
    }
    return true;
}

bool read_document(Checker& check, const json& doc, Inventory& inventory) {
    if (!read_header(check, doc, inventory)) return false;
    auto devices = doc.find("devices");
    if (devices == doc.end()) return check.fail("devices", "missing: list the devices, even as []");
    if (!devices->is_array()) return check.fail("devices", "must be a list of devices");
    // From the secondary address to the index of its first entry. Comparing texts is enough to
    // find a device listed twice, because split_secondary accepts one spelling only.
    std::unordered_map<std::string, std::size_t> listed;
    for (std::size_t i = 0; i < devices->size(); ++i) {
        std::string at = "devices[" + std::to_string(i) + "]";
        InventoryDevice device;
        if (!read_device(check, (*devices)[i], at, device)) return false;
        // This must come before the device is moved into the inventory, after which its address
        // could no longer be relied on.
        auto [earlier, fresh] = listed.emplace(device.secondary, i);
        if (!fresh) {
            std::string first = "devices[" + std::to_string(earlier->second) + "]";
            return check.fail(path_in(at, "secondary"),
                              device.secondary + " is listed twice (first as " + first + ", line " +
                                  std::to_string(check.line_of(first)) + "): one device, one entry");
        }
        inventory.devices.push_back(std::move(device));
    }
    return true;
}

}  // namespace

std::string inventory_error_text(const char* file, const InventoryError& error) {
    std::string text = file;
    if (error.line > 0) text += " line " + std::to_string(error.line);
    if (!error.field.empty()) text += ", field " + error.field;
    return text + ": " + error.reason;
}

bool split_secondary(const std::string& secondary, SecondaryParts& parts) {
    // A NUL would end the text early for every C call below: the rest would go unseen.
    if (secondary.find('\0') != std::string::npos || !is_device_secondary_address(secondary.c_str())) return false;
    // Each buffer has one place more than the width that sscanf is given, 8 and 3, for the closing
    // NUL.
    char id[9] = {}, manufacturer[4] = {};
    int version = 0, medium = 0;
    if (std::sscanf(secondary.c_str(), "%8[0-9a-e]-%3[^-]-%d-%d", id, manufacturer, &version, &medium) != 4) {
        return false;
    }
    // Another spelling of the same device ("030", upper-case digits) would pass the check
    // for a device listed twice.
    char printed[32];
    // Printing the parts and comparing also catches text after the last number, which sscanf would
    // leave unread without a word. parts is filled only when the two texts are the same.
    std::snprintf(printed, sizeof printed, "%s-%s-%d-%d", id, manufacturer, version, medium);
    if (secondary != printed) return false;
    parts = {id, manufacturer, version, medium};
    return true;
}

namespace {

// Both passes must see the same text, since the paths noted in the first are looked up by the
// checks on the second. furthest lives here, shared by the iterators and the recorder.
bool parse_bounded(const std::string& text, Inventory& inventory, InventoryError& error) {
    const char* begin = text.data();
    const char* furthest = begin;
    LineRecorder recorder(begin, &furthest);
    TrackedChar first{begin, &furthest}, last{begin + text.size(), &furthest};
    if (!json::sax_parse(first, last, &recorder)) {
        error = recorder.error;
        return false;
    }
    // The events have already accepted this text and its bounds, so the document is built only
    // now. With exceptions off, a failure would give a discarded value, which read_header refuses
    // as no object.
    json doc = json::parse(text, nullptr, false);
    Checker check(recorder.lines, error);
    return read_document(check, doc, inventory);
}

std::string too_large(std::size_t bytes) {
    return "is " + std::to_string(bytes) + " bytes, more than an inventory may be (" +
           std::to_string(kMaxInventoryBytes >> 20) + " MiB)";
}

}  // namespace

bool parse_inventory(const std::string& text, Inventory& inventory, InventoryError& error) {
    inventory = Inventory{};
    error = InventoryError{};
    bool ok = false;
    // The size is tested before any parsing, as both the noted lines and the document grow with
    // the text.
    if (text.size() > kMaxInventoryBytes) {
        error.reason = too_large(text.size());
    } else {
        try {
            ok = parse_bounded(text, inventory, error);
        } catch (const std::bad_alloc&) {
            error = {0, "", "too large to check in this machine's memory"};
        }
    }
    // The checks fill the inventory as they go. Emptying it here keeps a caller from seeing the
    // devices that were read before the fault.
    if (!ok) inventory = Inventory{};
    return ok;
}

nlohmann::ordered_json inventory_device_document(const InventoryDevice& d) {
    SecondaryParts parts;
    // The result is not looked at: the address is expected to be one that split_secondary accepts,
    // as it is for devices that came through read_device. The parts are taken from it each time,
    // so they agree with it when the file is read again.
    split_secondary(d.secondary, parts);
    nlohmann::ordered_json document = {{"secondary", d.secondary},
            {"id", parts.id},
            {"manufacturer", parts.manufacturer},
            {"version", parts.version},
            {"medium", parts.medium},
            {"medium_name", cp1252_to_utf8(medium_name_of(static_cast<unsigned>(parts.medium)))},
            {"primary", d.primary},
            {"baud", d.baud},
            {"kind", inventory_kind_of(d.secondary)},
            {"note", d.note}};
    // Written only when set. A reader that finds no such field keeps the default, so leaving it
    // out loses nothing; the same goes for the recipe and the state below.
    if (d.answer_wait_ms > 0) document["answer_wait_ms"] = d.answer_wait_ms;
    if (d.recipe.given()) {
        nlohmann::ordered_json recipe = {{"readouts", readouts_document(d.recipe.readouts)}};
        if (d.recipe.every_ms > 0) recipe["every"] = d.recipe.every;
        if (!d.recipe.between.empty()) recipe["between"] = readouts_document(d.recipe.between);
        document["recipe"] = recipe;
    }
    if (!d.state.empty()) {
        document["state"] = d.state;
        // Pending values go out only along with a state, matching read_state, which drops them
        // where the state is no change.
        if (d.pending_primary >= 0) document["pending_primary"] = d.pending_primary;
        if (d.pending_baud > 0) document["pending_baud"] = d.pending_baud;
    }
    return document;
}

nlohmann::ordered_json inventory_document(const Inventory& inventory) {
    nlohmann::ordered_json devices = nlohmann::ordered_json::array();
    for (const InventoryDevice& d : inventory.devices) devices.push_back(inventory_device_document(d));
    // What a hand-written file left out stays out: null, as docs/inventory.md allows.
    auto text_or_null = [](const std::string& text) {
        return text.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(text);
    };
    nlohmann::ordered_json doc = {{"format", kInventoryFormat},
                                  {"type", kInventoryType},
                                  {"made_at", text_or_null(inventory.made_at)},
                                  {"written_at", text_or_null(inventory.written_at)},
                                  {"port", text_or_null(inventory.port)},
                                  {"rates", inventory.rates.empty() ? nlohmann::ordered_json(nullptr)
                                                                    : nlohmann::ordered_json(inventory.rates)},
                                  {"devices", devices}};
    return doc;
}

std::string inventory_json(const Inventory& inventory) {
    // Bytes that are not valid UTF-8, in a note for instance, are written as the replacement
    // character; the library's default would be to throw. Letters beyond ASCII stay as they are
    // instead of becoming escapes.
    return inventory_document(inventory).dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

bool read_inventory(const char* file, Inventory& inventory, InventoryError& error) {
    inventory = Inventory{};
    error = InventoryError{};
    // Opening a FIFO would wait for a writer without a word; a device would be read forever.
    if (const char* kind = non_regular_file_kind(file)) {
        error.reason = std::string("is ") + kind + ", not a file: give the inventory's file";
        return false;
    }
    std::FILE* f = open_file_for_reading(file);
    if (!f) {
        error.reason = std::string("cannot be read: ") + std::strerror(errno);
        return false;
    }
    // Reading stops as soon as the text exceeds the limit, so at most one chunk beyond it is held
    // in memory, however large the file is.
    std::string text;
    char chunk[4096];
    std::size_t n;
    while (text.size() <= kMaxInventoryBytes && (n = std::fread(chunk, 1, sizeof chunk, f)) > 0) text.append(chunk, n);
    // Asked before fclose, because the stream may not be used afterwards. fread returns 0 both at
    // the end and on an error, and only this tells them apart.
    bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed) {
        error.reason = "cannot be read";
        return false;
    }
    if (text.size() > kMaxInventoryBytes) {
        // The full size is unknown, as reading stopped early, so unlike too_large this names the
        // limit alone.
        error.reason = "is more than an inventory may be (" + std::to_string(kMaxInventoryBytes >> 20) + " MiB)";
        return false;
    }
    return parse_inventory(text, inventory, error);
}

// An empty text means that nothing speaks against the file; otherwise it is the complete message,
// file name included.
std::string inventory_output_problem(const char* file) {
    const char* kind = non_regular_file_kind(file);
    return kind ? std::string(file) + " is " + kind + ", not a file: name a file for the inventory" : "";
}

bool write_inventory(const char* file, Inventory& inventory, std::string& error) {
    error = inventory_output_problem(file);
    if (!error.empty()) return false;
    // Changes the caller's inventory too, and before the text is made, so that the file and the
    // memory hold the same time. It stays set even if the write then fails.
    inventory.written_at = utc_now_iso8601();
    // Opened only to learn whether a readable file is already there, which replace_file is told in
    // its last argument.
    std::FILE* existing = open_file_for_reading(file);
    if (existing) std::fclose(existing);
    if (replace_file(file, inventory_json(inventory), existing != nullptr)) return true;
    error = std::string(file) + " cannot be written: " + std::strerror(errno);
    return false;
}

// Goes through the same first check and gives the same wording as write_inventory, but leaves the
// inventory's contents and its time alone. A caller can thus ask before starting work whose result
// is to be saved.
bool inventory_writable(const char* file, std::string& error) {
    error = inventory_output_problem(file);
    if (!error.empty()) return false;
    if (can_replace_file(file)) return true;
    error = std::string(file) + " cannot be written: " + std::strerror(errno);
    return false;
}
