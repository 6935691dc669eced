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

struct RecordRow {
    int32_t telegram_number;  // 0 ends a table of rows
    int32_t record_number;
    Text255 description;
    Text255 value;
    Text255 unit;
    Text255 record_info;
};

struct RecordSpan {
    uint16_t dif_position;
    uint16_t dif_length;
    uint16_t vif_position;
    uint16_t vif_length;
    uint16_t data_position;
    uint16_t data_length;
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

// Header and status.
void manufacturer_letters(uint16_t code, char out[4]);
void format_secondary_address(const uint8_t* telegram, int length, Text32& secondary, Text32& primary);
void decode_header(const uint8_t* telegram, int length, HeaderTexts& header);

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
