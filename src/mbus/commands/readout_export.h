#pragma once
// The typed records of received telegrams as CSV (RFC 4180, CRLF line ends, UTF-8, a point in
// every number), for tarvo-cli and for saving a readout from the window program. The columns
// are described in docs/json.md.
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <span>
#include <string>

#include "mbus/commands/command_block.h"

// RFC 4180: a field with a comma, a quote or a line break is quoted, its quotes doubled.
std::string csv_field(const std::string& text);
// Lower-case hex of the bytes, without blanks.
std::string typed_hex(const uint8_t* telegram, ByteRange range);
// The records of one telegram in order, fillers left out, each with its 0-based index in the
// telegram's record table; returns more_records_follow.
bool for_each_typed_record(const uint8_t* telegram, int length,
                           const std::function<void(const TypedRecord&, int)>& visit);

// The display rows of a kept telegram in order, numbered as given, fillers included.
void for_each_row(const ReceivedTelegram& telegram, int number, const std::function<void(const RecordRow&)>& visit);
// The telegram's record area ends in a record that announces more telegrams (DIF 0x1F).
bool more_records_follow(const ReceivedTelegram& telegram);
// The typed value of the readout's record at index (counted over its telegrams in order, as
// its rows are); false when there is no such record or it holds no number.
bool readout_record_value(const ReadoutResult& result, int index, DecimalNumber& value);

// The fields of an exported record, listed once for the CSV columns and the JSON keys.
struct ExportValue {
    enum class Kind : uint8_t { null, integer, number, text };
    Kind kind = Kind::null;
    int64_t integer = 0;
    DecimalNumber number{};
    std::string text;  // UTF-8
};
struct ExportedRecord {
    const uint8_t* telegram;
    const TypedRecord& record;
    int telegram_number;
    int index;  // 0-based, in the telegram's record table
    const std::string& secondary;
};
enum class ExportPlace : uint8_t {
    csv_only,  // the JSON has it in the telegram's header
    record,
    display,   // JSON: inside the record's "display"
};
struct ExportField {
    const char* column;  // CSV
    const char* key;     // JSON
    ExportPlace place;
    ExportValue (*value)(const ExportedRecord&);
};
// In CSV column order.
std::span<const ExportField> export_fields();

// leading: a column put before the others in the header and in every row (tarvo-cli
// read-bus puts the time of the readout there), trailing one after them (read-bus: the
// readout's outcome); empty: none.
void write_typed_csv_header(std::ostream& out, const std::string& leading = "", const std::string& trailing = "");
// One row per record; a telegram without the long header (an application error) has none.
void write_typed_csv(std::ostream& out, const uint8_t* telegram, int length, int number,
                     const std::string& leading = "", const std::string& trailing = "");
// The header line and every telegram the readout kept, numbered from 1.
void write_readout_csv(std::ostream& out, const ReadoutResult& result);
