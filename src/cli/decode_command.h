#pragma once
// tarvo-cli decode: RSP_UD telegrams given as hex, one a line or continued over the lines after
// their first, decoded to the texts that the
// analysis window shows.
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "mbus/decode/decode.h"

#include <nlohmann/json.hpp>

// text: decode prints the analysis window's texts, read its readable lines; display: read
// prints the analysis window's texts too.
enum class DecodeFormat { text, json, json_lines, csv, display };

// Reads every line of in: hex bytes (blanks and colons between bytes allowed), empty lines and
// everything from '#' on ignored. A long frame takes the lines after its first until it holds
// the L + 6 bytes that its start announces; a line that starts another frame, a bad line or
// the end of the input cuts it short. Each telegram that passes check_ud2 is printed on out in
// the format (JSON: one document, written as it goes; JSON lines: one a line); one that is not
// hex, is cut short or fails the check is reported on err as "tarvo-cli: line N: REASON" (or
// "lines N-M") and the others are still decoded. The check's debug lines become that reason;
// they reach the debug channel only with debug. With explain the text form ends each record's
// line in the table or maker's file that gave its meaning, or says the code is unknown (JSON
// and CSV always carry it as "source"). Returns 0, or 1 if any telegram failed.
int run_decode(std::istream& in, std::ostream& out, std::ostream& err, DecodeFormat format, bool debug = false,
               bool explain = false);

// run_decode on the named file, or on standard input for "-"; a file that cannot be opened or
// is a directory is reported on err with its reason and gives 1.
int run_decode_file(const std::string& path, std::ostream& out, std::ostream& err, DecodeFormat format,
                    bool debug = false, bool explain = false);

// The text form, for every command that shows decoded records: the header line of one
// telegram and its rows.
void print_decoded_text(std::ostream& out, int telegram_number, const HeaderTexts& header, const RecordRow* rows,
                        int count);
// A telegram object as one line of a stream: "format" first.
nlohmann::ordered_json json_line(const nlohmann::ordered_json& telegram);

enum class LineRead { line, too_long, end, error };
// The next line of in without its line break, holding at most limit + 1 characters: a longer
// line is too_long and its rest skipped unread. end when nothing is left, error when in fails.
LineRead read_bounded_line(std::istream& in, std::string& line, std::size_t limit);

enum class HexLine { empty, telegram, invalid };
// One input line: its bytes, or why it is not a telegram in hex.
HexLine parse_hex_line(std::string_view line, std::vector<uint8_t>& bytes, std::string& reason);
