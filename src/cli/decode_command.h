#pragma once
// tarvo-cli decode: RSP_UD telegrams given as hex, one per line, decoded to the texts that the
// analysis window shows.
#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "mbus/decode/decode.h"

enum class DecodeFormat { text, json, csv };

// Reads every line of in: hex bytes (blanks and colons between bytes allowed), empty lines and
// everything from '#' on ignored. Each telegram that passes check_ud2 is printed on out in the
// format; a line that is not hex or fails the check is reported on err with its line number
// and reason, and the other lines are still decoded. The check's debug lines become that
// reason; they reach the debug channel only with debug. Returns 0, or 1 if any line failed.
int run_decode(std::istream& in, std::ostream& out, std::ostream& err, DecodeFormat format, bool debug = false);

// The printed forms, for every command that shows decoded records: the header line (text) or
// object (JSON) of one telegram and its rows; CSV has rows only, after print_csv_header.
void print_decoded(std::ostream& out, DecodeFormat format, int telegram_number, const HeaderTexts& header,
                   const RecordRow* rows, int count);
void print_csv_header(std::ostream& out);

enum class HexLine { empty, telegram, invalid };
// One input line: its bytes, or why it is not a telegram in hex.
HexLine parse_hex_line(std::string_view line, std::vector<uint8_t>& bytes, std::string& reason);
