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
