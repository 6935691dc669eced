/*
 * Turns telegrams written as hex text into text, JSON or CSV. Lines are read with a length limit,
 * parsed into bytes and handed to TelegramReader, which joins them into whole telegrams, checks
 * each one and either prints it or reports it with its line numbers. A refused telegram makes the
 * exit status 1 but does not stop the reading, so later ones are still decoded. The reader must be
 * destroyed before the output is tested, because the JSON document is closed with it.
 */
#include "cli/decode_command.h"
#include "cli/cli_command.h"
#include "platform/debug.h"

#include "cli/typed_output.h"
#include "mbus/commands/readout_export.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <istream>
#include <limits>
#include <memory>
#include <ostream>

#include "mbus/decode/decode.h"
#include "mbus/link/transact.h"
#include "platform/console.h"

namespace {

// Gives -1 for anything but a hex digit; parse_hex_line tests for that before it computes with the
// value.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The carriage return is here for files with CRLF line ends, since reading a line removes only the
// line feed.
bool is_separator(char c) { return c == ' ' || c == '\t' || c == '\r' || c == ':'; }

std::string shown_char(char c) {
    // Where char is signed, a byte such as 0xE9 is negative and would give a negative index into
    // the digits below. It is shown as "byte 0xE9", and a printable character as 'g'.
    auto b = static_cast<unsigned char>(c);
    if (b >= 0x20 && b < 0x7F) return std::string("'") + c + "'";
    static constexpr char kDigits[] = "0123456789ABCDEF";
    return std::string("byte 0x") + kDigits[b >> 4] + kDigits[b & 0x0F];
}

// The reader keeps one of these and fills it again for each telegram, so only the first count rows
// belong to the current one.
struct DecodedTelegram {
    HeaderTexts header;
    int count = 0;
    RecordRow rows[kRecordSpanCapacity];
};

void decode_telegram(const LinkContext& link, int number, DecodedTelegram& t) {
    decode_header(link.rx, link.rx_length, t.header);
    RecordSpan table[kRecordSpanCapacity];
    // All records are split before the first is decoded, because decode_record takes the whole
    // table and an index into it.
    split_records(link.rx, link.rx_length, table, kRecordSpanCapacity, t.count);
    for (int k = 0; k < t.count; ++k) {
        RecordRow& row = t.rows[k];
        row.telegram_number = number;
        row.record_number = k + 1;
        decode_record(k, table, link.rx, link.rx_length, &row.description, &row.unit, &row.value, &row.record_info);
        row.meaning = record_meaning(link.rx, link.rx_length, table[k]);
    }
}

// The text format keeps one record per line: control characters would break it.
template <std::size_t N>
std::string printable(const FixedText<N>& text) {
    // Converting first is harmless to the test below: the bytes of a multi-byte UTF-8 character
    // are all 0x80 or above. The cast matters there, as a signed char would make them negative and
    // turn each into a question mark.
    std::string s = cp1252_to_utf8(text.c_str());
    for (char& c : s) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    }
    return s;
}

// explain: each record's line ends in the table or maker's file that gave its meaning.
void print_text(std::ostream& out, int number, const HeaderTexts& h, const RecordRow* rows, int count,
                bool explain = false) {
    out << "telegram " << number << ": secondary address " << printable(h.secondary_address) << ", primary address "
        << printable(h.primary_address) << ", access number " << printable(h.access_number) << ", status \""
        << printable(h.status) << "\"\n";
    for (int k = 0; k < count; ++k) {
        const RecordRow& r = rows[k];
        // Fields are separated by tabs, and a tab inside a value has become a question mark, so
        // the columns hold. The explanation comes last and leaves the first five columns where
        // they are.
        out << r.telegram_number << '/' << r.record_number << '\t' << printable(r.description) << '\t'
            << printable(r.value) << '\t' << printable(r.unit) << '\t' << printable(r.record_info);
        if (explain) {
            Text255 source;
            meaning_text(r.meaning, source);
            out << '\t' << printable(source);
        }
        out << '\n';
    }
}

// check_ud2, its lines joined into the reason of a refusal and, with --debug, on the channel.
bool checked(const LinkContext& link, bool debug, std::string& reason) {
    const Ud2Faults faults = debug ? check_ud2(link, DataHeaders::any) : ud2_faults(link, DataHeaders::any);
    const char* lines[kUd2LinesMax];
    const int count = ud2_fault_lines(faults, lines);
    for (int i = 0; i < count; ++i) {
        std::string line = lines[i];
        while (!line.empty() && line.back() == '\n') line.pop_back();
        // Several faults become one reason on one line, joined by semicolons.
        if (!reason.empty()) reason += "; ";
        reason += cp1252_to_utf8(line);
    }
    // A long frame whose CI is no data answer: say what the CI is.
    if (faults.has(ud2_header) && link.rx_length > 6 && link.rx[0] == 0x68 && link.rx[3] == 0x68 &&
        data_header_of(link.rx[6]) == DataHeader::not_data) {
        // The CI comes after 68 L L 68, C and A, hence index 6 and the need for more than six
        // bytes. An empty name means the CI is not a known one, and the general wording is used.
        static constexpr char kDigits[] = "0123456789ABCDEF";
        const uint8_t ci = link.rx[6];
        const char* name = ci_field_name(ci);
        reason += std::string("; CI 0x") + kDigits[ci >> 4] + kDigits[ci & 0x0F] + " is " +
                  (*name ? name : "no answer with data that EN 13757-3 defines");
    }
    return faults.ok();
}

// One checked telegram in the format; JSON adds it to the document being written.
void print_telegram(std::ostream& out, DecodeFormat format, const LinkContext& link, int number,
                    JsonListDocument* document, DecodedTelegram& decoded, bool explain) {
    const bool text = format == DecodeFormat::text || format == DecodeFormat::display;
    // Only the text formats replace an application error by its message; JSON and CSV hand the
    // frame to their own writers.
    if (text && is_application_error_answer(link)) {
        out << "telegram " << number << ": " << application_error_message(link.rx, link.rx_length) << '\n';
        return;
    }
    switch (format) {
        case DecodeFormat::text:
        case DecodeFormat::display:
            decode_telegram(link, number, decoded);
            print_text(out, number, decoded.header, decoded.rows, decoded.count, explain);
            break;
        // The document exists only in this format, so no other case may touch the pointer.
        case DecodeFormat::json: document->add(telegram_json(link.rx, link.rx_length, number)); break;
        case DecodeFormat::json_lines:
            print_json_line(out, json_line(telegram_json(link.rx, link.rx_length, number)));
            break;
        case DecodeFormat::csv: write_typed_csv(out, link.rx, link.rx_length, number); break;
    }
}

// A line longer than this is no telegram however it is written: refused as soon as the
// reader passes it, so no input makes the reader hold more.
constexpr std::size_t kLineLimit = 65536;

}  // namespace

LineRead read_bounded_line(std::istream& in, std::string& line, std::size_t limit) {
    // One character beyond the limit tells a line of exactly that length from a longer one. With a
    // limit of 4 the buffer holds 5 characters, and getline, given 6, stores at most 5 and puts
    // its null on the string's own terminator.
    line.resize(limit + 1);
    in.getline(line.data(), static_cast<std::streamsize>(limit + 2));
    // gcount includes the line break when one was taken, so "68" and its line break count as 3.
    const auto extracted = static_cast<std::size_t>(in.gcount());
    if (in.bad()) return LineRead::error;
    std::size_t length = extracted;
    if (in.eof()) {
        if (extracted == 0) return LineRead::end;  // else the last line, without its line break
    } else if (in.fail()) {
        // limit + 1 characters and no line break yet: the rest of the line is skipped unread.
        in.clear();
        // The largest streamsize means no limit to ignore. The state has to be cleared first, or
        // ignore would take nothing and the rest of the line would be read as the next one.
        in.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
        if (in.bad()) return LineRead::error;
    } else {
        --length;  // the line break
    }
    // An overlong line keeps its first limit + 1 characters, which is what makes the comparison
    // below report it as too long.
    line.resize(length);
    return length > limit ? LineRead::too_long : LineRead::line;
}

void print_decoded_text(std::ostream& out, int telegram_number, const HeaderTexts& header, const RecordRow* rows,
                        int count) {
    print_text(out, telegram_number, header, rows, count);
}

// The ordered JSON type keeps insertion order, so the format comes first on the line. The
// telegram's items follow in their own order.
nlohmann::ordered_json json_line(const nlohmann::ordered_json& telegram) {
    nlohmann::ordered_json line = {{"format", kJsonFormat}};
    for (const auto& [key, value] : telegram.items()) line[key] = value;
    return line;
}

// The reason is written only for an invalid line. In that case bytes may already hold the groups
// before the fault, so a caller must go by the result and not by the bytes.
HexLine parse_hex_line(std::string_view line, std::vector<uint8_t>& bytes, std::string& reason) {
    bytes.clear();
    // Without a '#', find gives npos and the whole line stays. Only the tail is cut, so column
    // numbers still match the input.
    line = line.substr(0, line.find('#'));
    std::size_t i = 0;
    while (i < line.size()) {
        if (is_separator(line[i])) {
            ++i;
            continue;
        }
        const std::size_t start = i;
        while (i < line.size() && !is_separator(line[i])) {
            if (hex_digit(line[i]) < 0) {
                reason = "not hex: " + shown_char(line[i]) + " at column " + std::to_string(i + 1);
                return HexLine::invalid;
            }
            ++i;
        }
        // Separators go between bytes only: every group of digits is whole bytes.
        if ((i - start) % 2 != 0) {
            reason = "odd number of hex digits in \"" + std::string(line.substr(start, i - start)) + "\"";
            return HexLine::invalid;
        }
        // Every digit of the group has been tested and their number is even, so line[k + 1]
        // exists. "68 1F1F:68" gives 68 1F 1F 68, with 1F computed as 1 * 16 + 15 = 31.
        for (std::size_t k = start; k < i; k += 2) {
            bytes.push_back(static_cast<uint8_t>(hex_digit(line[k]) * 16 + hex_digit(line[k + 1])));
        }
    }
    // Blank lines and lines with only a comment end up here without bytes and are no error.
    return bytes.empty() ? HexLine::empty : HexLine::telegram;
}

namespace {

// The bytes a long frame announces (L + 6), once its start 68 L L 68 is in; 0 before that.
int announced_length(const std::vector<uint8_t>& bytes) {
    const bool start = bytes.size() >= 4 && bytes[0] == 0x68 && bytes[3] == 0x68 && bytes[1] == bytes[2];
    // L counts the bytes from C up to the checksum; the four start bytes, the checksum and the
    // stop byte make the other six. An L of 1F announces 31 + 6 = 37 bytes.
    return start ? bytes[1] + 6 : 0;
}

// A telegram may go on over the lines after its first: a long frame takes lines until it holds
// the bytes its L announces, a line that starts another frame ending it early.
class TelegramReader {
public:
    TelegramReader(std::ostream& out, std::ostream& err, DecodeFormat format, bool debug, bool explain)
        : out_(out), err_(err), format_(format), debug_(debug), explain_(explain) {
        // Stays null in the other formats, which print each telegram on its own.
        if (format == DecodeFormat::json) document_ = std::make_unique<JsonListDocument>(out, "telegrams");
    }

    // Takes one parsed line in input order. Empty lines are passed over and do not end a telegram
    // that is still waiting for bytes.
    void take(int line_number, HexLine kind, const std::vector<uint8_t>& bytes, const std::string& reason) {
        if (kind == HexLine::empty) return;
        // A line opening with its own 68 L L 68 is a new frame, never a continuation. After 20 of
        // 37 bytes, a line with the other 17 completes the frame, while a new start or an invalid
        // line has the first frame refused as incomplete.
        const bool continues = pending_ && kind == HexLine::telegram && announced_length(bytes) == 0;
        if (pending_ && !continues) refuse_incomplete();
        if (kind == HexLine::invalid) {
            // A refused line uses up a number too, so the numbers printed for later telegrams
            // still tell their place in the input.
            ++telegram_number_;
            report(line_number, line_number, reason);
            return;
        }
        if (!pending_) {
            pending_ = true;
            first_line_ = line_number;
            bytes_.clear();
            ++telegram_number_;
        }
        last_line_ = line_number;
        bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
        // Computed from all bytes gathered so far, not from this line alone, because a
        // continuation line has no length of its own.
        const int announced = announced_length(bytes_);
        const bool long_frame_start = bytes_[0] == 0x68 && (bytes_.size() < 4 || announced > 0);
        if (!long_frame_start || static_cast<int>(bytes_.size()) >= announced) finish();
    }

    // At the end of the input.
    int end() {
        // A long frame still short of its bytes can get no more, so it is reported and counts in
        // the status.
        if (pending_) refuse_incomplete();
        return status_;
    }

private:
    // All refusals come through here, and nothing sets the status back to 0: one bad telegram
    // decides the exit code of the whole input.
    void report(int first, int last, const std::string& reason) {
        err_ << "tarvo-cli: line" << (first == last ? " " : "s ") << first;
        if (last != first) err_ << '-' << last;
        err_ << ": " << reason << '\n';
        status_ = 1;
    }

    void refuse_incomplete() {
        // Cleared before returning to take, which then starts a new telegram with the line that
        // ended this one.
        pending_ = false;
        const int announced = announced_length(bytes_);
        std::string reason = "a long frame ";
        if (announced > 0) reason += "of " + std::to_string(announced) + " bytes ";
        report(first_line_, last_line_,
               reason + "ends after " + std::to_string(bytes_.size()) +
                   "; give each telegram whole, on one line or continued on the lines after its first");
    }

    void finish() {
        pending_ = false;
        std::string reason;
        // Tested before the copy below, since rx is an array of fixed size and the input may hold
        // far more.
        if (bytes_.size() > sizeof link_->rx) {
            report(first_line_, last_line_,
                   std::to_string(bytes_.size()) + " bytes, longer than any answer (" + std::to_string(sizeof link_->rx) + ")");
            return;
        }
        *link_ = LinkContext{};
        std::copy(bytes_.begin(), bytes_.end(), link_->rx);
        // The context was reset as a whole above, so nothing from the previous telegram reaches
        // the checks or the decoder.
        link_->rx_length = static_cast<int32_t>(bytes_.size());
        // An application error is the slave's answer too: it is shown, not refused.
        if (!is_application_error_answer(*link_) && !checked(*link_, debug_, reason)) {
            // The reason was filled by checked in the condition above, which is skipped for an
            // application error.
            report(first_line_, last_line_, "not a valid RSP_UD telegram (" + reason + ")");
            return;
        }
        print_telegram(out_, format_, *link_, telegram_number_, document_.get(), *decoded_, explain_);
    }

    std::ostream& out_;
    std::ostream& err_;
    DecodeFormat format_;
    bool debug_;
    bool explain_;
    // Closed when the reader goes: the document stays whole when the input fails.
    std::unique_ptr<JsonListDocument> document_;
    std::unique_ptr<LinkContext> link_ = std::make_unique<LinkContext>();
    // Allocated once, on the heap, and reused for every telegram, as the record table makes it
    // large.
    std::unique_ptr<DecodedTelegram> decoded_ = std::make_unique<DecodedTelegram>();
    std::vector<uint8_t> bytes_;
    // True while bytes_ holds a telegram that still waits for lines; first_line_ and last_line_
    // then give its extent for messages.
    bool pending_ = false;
    int first_line_ = 0, last_line_ = 0, telegram_number_ = 0, status_ = 0;
};

}  // namespace

namespace {

// Every line of the input through the reader; the status of the input's telegrams.
int read_telegrams(std::istream& in, std::ostream& err, TelegramReader& reader) {
    std::vector<uint8_t> bytes;
    std::string line, reason;
    // Counts every line from 1, blank and comment lines too, so messages give the number an editor
    // shows.
    for (int line_number = 1;; ++line_number) {
        const LineRead read = read_bounded_line(in, line, kLineLimit);
        if (read == LineRead::end) break;
        if (read == LineRead::error) {
            err << "tarvo-cli: the input cannot be read after line " << line_number - 1 << '\n';
            // Returns without end(), so a frame cut short by the failure is not reported as
            // incomplete as well.
            return 1;
        }
        reason.clear();
        // A line that is too long goes the way of one that is not hex. Its bytes are then those of
        // an earlier line, which take does not look at for an invalid line.
        HexLine kind = HexLine::invalid;
        if (read == LineRead::too_long) {
            reason = "longer than " + std::to_string(kLineLimit) + " characters";
        } else {
            kind = parse_hex_line(line, bytes, reason);
        }
        reader.take(line_number, kind, bytes, reason);
    }
    return reader.end();
}

}  // namespace

int run_decode(std::istream& in, std::ostream& out, std::ostream& err, DecodeFormat format, bool debug, bool explain) {
    // Written before any input is read, so even an empty input gives a CSV with its header.
    if (format == DecodeFormat::csv) write_typed_csv_header(out);
    int status = 0;
    {
        // The JSON document is closed when the reader goes.
        TelegramReader reader(out, err, format, debug, explain);
        status = read_telegrams(in, err, reader);
    }
    // Buffered output may fail only when it is flushed, so the stream is tested after this. A
    // failed write gives 1 even when every telegram was good.
    out.flush();
    if (!out) {
        err << "tarvo-cli: the decoded telegrams cannot be written to the output (disk full, or its reader gone)\n";
        return 1;
    }
    return status;
}

int run_decode_file(const std::string& path, std::ostream& out, std::ostream& err, DecodeFormat format, bool debug,
                    bool explain) {
    const bool from_stdin = path == "-";
    const std::string name = from_stdin ? "standard input" : path;
    // A directory is no input: POSIX opens it and fails on reading, Windows refuses the open
    // as a denied access, so it is told apart first.
    std::error_code ignored;
    // The error_code overload does not throw. For a missing path it gives false, and the open
    // below then reports the reason.
    if (from_stdin ? stdin_is_directory() : std::filesystem::is_directory(path, ignored)) {
        err << "tarvo-cli: cannot read " << name << ": " << std::strerror(EISDIR) << '\n';
        return 1;
    }
    std::ifstream file;
    if (!from_stdin) {
        file.open(path);
        if (!file) {
            err << "tarvo-cli: cannot read " << name << ": " << std::strerror(errno) << '\n';
            return 1;
        }
    }
    return run_decode(from_stdin ? std::cin : file, out, err, format, debug, explain);
}

namespace {

struct DecodeOptions {
    std::string file = "-";
    bool json = false;
    bool json_lines = false;
    bool csv = false;
    bool debug = false;
    bool explain = false;
};
// CLI11 writes into these fields through references while parsing and the command reads them
// later, so they live in a static that outlasts both calls.
DecodeOptions& decode_options() {
    static DecodeOptions options;
    return options;
}

void add_decode_options(CLI::App& command, CliShared&) {
    DecodeOptions& o = decode_options();
    command.add_option("FILE", o.file, "file of telegrams, - for standard input (the default)");
    auto* json = command.add_flag("--json", o.json, "one JSON document of every telegram");
    auto* lines = command.add_flag("--json-lines", o.json_lines, "one JSON object a line per telegram")->excludes(json);
    // With both exclusions at most one format flag can be set, so the order in which
    // run_decode_command tests them does not matter.
    command.add_flag("--csv", o.csv, "CSV rows of typed records with a header line")->excludes(json)->excludes(lines);
    command.add_flag("--debug", o.debug, "write the debug channel to stderr");
    command.add_flag("--explain", o.explain, "end each record's line in the EN table or maker file that gave its meaning");
}

int run_decode_command(CliShared&) {
    const DecodeOptions& o = decode_options();
    debug_set_enabled(o.debug);
    // The environment is consulted only when --debug is given.
    if (o.debug) debug_configure_from_env();
    // Standard input through a buffer of its own: decode reads it in large pieces.
    std::ios::sync_with_stdio(false);
    const DecodeFormat format = o.json         ? DecodeFormat::json
                                : o.json_lines ? DecodeFormat::json_lines
                                : o.csv        ? DecodeFormat::csv
                                               : DecodeFormat::text;
    return run_decode_file(o.file, std::cout, std::cerr, format, o.debug, o.explain);
}

}  // namespace

const CliCommand kDecodeCommand = {"decode", "decode RSP_UD telegrams given in hex, one a line", add_decode_options,
                                   run_decode_command, false};
