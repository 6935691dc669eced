#pragma once
// Selection by secondary address and the parameter telegrams (all answered by 0xE5).
#include <cstdint>

#include "mbus/link/frame.h"

inline constexpr int kSelectionBytes = 8;

// The eight selection bytes, in wire order, of a secondary address text.
void parse_secondary_address(const char* text, uint8_t out[kSelectionBytes]);
// From the text if given, else from the search mask (display order); neither: no change.
void build_select_secondary(LinkContext& link, const char* text, const uint8_t* mask);
void build_set_primary_address(LinkContext& link, int address);
void build_set_baud_rate(LinkContext& link, int address, int baud_rate);
void build_set_temperature_offset(LinkContext& link, int address, int tenths_celsius);
void build_set_sensor_type(LinkContext& link, int address, int sensor_type);
// CI of the baud-rate switch for a rate; 0xBD for a rate that is not one of the eight.
uint8_t baud_rate_ci(int baud_rate);

// Application data for a device (EN 13757-3): a CI field and the bytes after it, at most as
// many as a long frame holds besides C, A and CI.
inline constexpr int kMaxUserDataBytes = kMaxFrameLength - 9;
inline constexpr uint8_t kCiApplicationReset = 0x50;
inline constexpr uint8_t kCiDataSend = 0x51;
inline constexpr int kNoSubcode = -1;

// SND_UD (C 0x53) with the CI and data given; data beyond kMaxUserDataBytes is left off. To
// the broadcast address it expects no answer, to any other the acknowledgement.
void build_snd_ud(LinkContext& link, int address, uint8_t ci, const uint8_t* data, int count);
// Application reset, CI 0x50, with the sub-code byte (upper nibble the telegram type, lower the
// telegram number of that type) unless subcode is kNoSubcode.
void build_application_reset(LinkContext& link, int address, int subcode);

// A meter's local date and time, as type F carries it: minutes, and the summer-time flag.
struct MeterDateTime {
    int year;  // 2000..2099
    int month;
    int day;
    int hour;
    int minute;
    bool summer_time;
};
inline constexpr int kDateTimeBytes = 4;
// Type F (EN 13757-3 annex A): minute, hour with the hundred-year bits and summer time, day and
// month with the year's two digits spread over both.
void encode_date_time(const MeterDateTime& time, uint8_t out[kDateTimeBytes]);
// The date-and-time record a master sends with CI 0x51: DIF 0x04 (32 bits, current value),
// VIF 0x6D (date and time), then the four type F bytes.
inline constexpr uint8_t kDateTimeDif = 0x04;
inline constexpr uint8_t kDateTimeVif = 0x6D;
inline constexpr int kDateTimeRecordBytes = 2 + kDateTimeBytes;
void date_time_record(const uint8_t type_f[kDateTimeBytes], uint8_t out[kDateTimeRecordBytes]);
