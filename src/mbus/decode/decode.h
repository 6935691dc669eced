#pragma once
// Decoding of RSP_UD telegrams (variable data structure, CI 0x72) into texts.
// Every function is given the telegram and its length and reads nothing past it: a position
// at or after the length reads as 0. No heap allocation.
#include <cstdint>

#include "platform/text.h"

using Text32 = FixedText<32>;
using Text255 = FixedText<255>;

struct HeaderTexts {
    Text32 secondary_address;
    Text32 primary_address;
    Text32 access_number;
    Text255 status;
};

// Where a record's meaning came from: which EN 13757-3 table or maker's file, or none.
enum class MeaningSource : uint8_t {
    none,              // no record
    primary_table,     // the table of primary VIFs
    fd_table,          // the table behind VIF 0xFD
    fb_table,          // the table behind VIF 0xFB
    plain_text,        // VIF 0x7C/0xFC: the meter sends its unit as text
    maker_file,        // a maker's file (file, line)
    unknown_code,      // a VIF or extension code that no EN table has (vif, code)
    manufacturer,      // the maker's block, which no maker's file knows
    special_function,  // DIF 0x0F, 0x1F, 0x2F ...: no VIF
};
struct RecordMeaning {
    MeaningSource source;
    uint8_t vif;   // the VIF; behind 0xFB/0xFD also the code looked up
    uint8_t code;
    const char* file;  // maker_file: the file's name, held by the installed tables
    int32_t line;
};

struct RecordRow {
    int32_t telegram_number;  // 0 ends a table of rows
    int32_t record_number;
    Text255 description;
    Text255 value;
    Text255 unit;
    Text255 record_info;
    RecordMeaning meaning;
};

struct RecordSpan {
    uint16_t dif_position;
    uint16_t dif_length;
    uint16_t vif_position;
    uint16_t vif_length;
    uint16_t data_position;
    uint16_t data_length;
    // k > 0: the span is the k-th value of a maker's block layout, and follows the DIF 0x0F/0x1F
    // record whose data holds it (its DIF and an empty VIF block are that record's).
    uint16_t maker_field;
};

struct DifFields {
    int function;
    uint64_t storage_number;
    uint32_t tariff;
    uint32_t subunit;
};

inline constexpr int kFirstRecordPosition = 19;
inline constexpr int kRecordSpanCapacity = 256;

// The byte at position, or 0 at or past the length.
inline uint8_t telegram_byte(const uint8_t* telegram, int length, int position) {
    return position >= 0 && position < length ? telegram[position] : 0;
}

// The data header a CI field announces: the records follow it at records_position.
enum class DataHeader : uint8_t {
    not_data,      // no records: an application error, an alarm, a layout not decoded
    long_header,   // CI 0x72: address, access number, status, signature
    short_header,  // CI 0x7A: access number, status, signature
    none,          // CI 0x78: the records follow the CI at once
};
DataHeader data_header_of(uint8_t ci);
// Where the records of a telegram with this CI begin (19, 11 or 7); 0 when it carries none.
int records_position(uint8_t ci);
// What the CI field is, in English words for a refusal ("variable data with the most
// significant byte first ..."); empty for a code no row names.
const char* ci_field_name(uint8_t ci);

// Header and status.
void manufacturer_letters(uint16_t code, char out[4]);
void format_secondary_address(const uint8_t* telegram, int length, Text32& secondary, Text32& primary);
void decode_header(const uint8_t* telegram, int length, HeaderTexts& header);
// The EN 13757-3 name of a medium (device type) code in English; "reserved" for codes without one.
const char* medium_name_of(unsigned code);

// Record structure. Returns more_records_follow (a record with DIF 0x1F).
bool split_records(const uint8_t* telegram, int length, RecordSpan* table, int capacity, int& count);
int data_field_length(uint8_t dif);
DifFields read_dif_fields(const uint8_t* telegram, int length, const RecordSpan& span);

// VIF and VIFE texts.
const char* time_unit_name(int t);
const char* period_unit_name(int t);
bool describe_vif(const uint8_t* telegram, int length, const RecordSpan& span, Text255& description);
void vife_text(uint8_t vife, Text255& text);

// Values and units.
bool value_text(const uint8_t* telegram, int length, const RecordSpan& span, Text255& value);
bool unit_text(const uint8_t* telegram, int length, const RecordSpan& span, Text255& unit);

// Whole records. Absent (nullptr) outputs are skipped.
bool record_info_text(const uint8_t* telegram, int length, const RecordSpan& span, Text255& info);
void hex_bytes_text(const uint8_t* bytes, int count, Text255& text);
void decode_record(int index, const RecordSpan* table, const uint8_t* telegram, int length,
                   Text255* description, Text255* unit, Text255* value, Text255* record_info);

// Where a record's meaning comes from, and that source in English words for tarvo-cli
// ("EN 13757-3 table behind VIF 0xFD", "maker file abb.makers, line 12", "unknown: VIF 0xFB
// code 0x06 is in no EN 13757-3 table").
RecordMeaning record_meaning(const uint8_t* telegram, int length, const RecordSpan& span);
void meaning_text(const RecordMeaning& meaning, Text255& text);

// Typed decoding, beside the texts: what a telegram and its records hold as numbers, symbols
// and dates, for the machine-readable printers. The display texts come with each record from
// the same span, so the two never disagree.

// mantissa x 10^exponent; absent where the record holds no number.
struct DecimalNumber {
    bool present;
    int64_t mantissa;
    int32_t exponent;
};
// "-1.2", "0.101", "1000" (a point whatever the locale; very large or small ones as "1.5e-40");
// empty when absent.
void decimal_text(const DecimalNumber& number, Text32& text);

struct ByteRange {
    uint16_t position;
    uint16_t length;
};

struct TypedHeader {
    uint8_t c_field;
    uint8_t primary_address;
    uint8_t ci_field;
    bool acd;  // the slave has alarm data (access demand)
    bool dfc;  // the slave's buffer is full (data flow control)
    bool variable_data;  // CI 0x72, 0x7A or 0x78: data records follow
    bool long_header;    // CI 0x72: the fields below hold
    bool short_header;   // CI 0x7A: only access_number, status and signature hold
    char id[9];        // the 8 identification digits as sent (BCD; other nibbles as a..f)
    char manufacturer[4];
    uint8_t version;
    uint8_t medium;
    const char* medium_name;
    uint8_t access_number;
    uint8_t status;
    uint16_t signature;
    bool application_error;  // CI 0x70
    uint8_t error_code;
    const char* error_text;
};
void decode_typed_header(const uint8_t* telegram, int length, TypedHeader& header);
// Names of the status bits that are set, in bit order; returns how many (at most 9).
int status_flag_names(uint8_t status, const char* names[], int capacity);
const char* application_error_text(int code);

struct TypedRecord {
    ByteRange dif, vif, data;  // the record's bytes, cut at the end of the record area
    bool has_fields;           // false for special-function DIFs, which carry none
    DifFields fields;
    const char* function_name;  // "instantaneous", "maximum", "minimum", "error", or ""
    const char* quantity;       // English name of the VIF's meaning, "" when none
    Text255 unit;               // plain symbol or plain-text unit, Windows-1252
    DecimalNumber value;        // scaled to unit, corrections applied
    Text32 date;                // ISO 8601, empty when none, flagged invalid or impossible
    bool has_text;
    Text255 text;         // plain-text value; it may hold NULs: text_length bytes count
    int32_t text_length;
    RecordMeaning meaning;  // the table or maker's file that gave quantity and unit
    // The four display texts, as decode_record makes them.
    Text255 description, display_value, display_unit, info;
};
// False for the idle filler (DIF 0x2F), which has no typed record; the display keeps it.
bool decode_typed_record(int index, const RecordSpan* table, const uint8_t* telegram, int length,
                         TypedRecord& record);
