#pragma once
// The four parameter-change panels and the conversions between list texts and positions.
#include <cstdint>

#include "platform/text.h"
#include "ui/toolkit/toolkit.h"

intptr_t baud_panel_proc(toolkit::Window window, const toolkit::Message& message);
intptr_t address_panel_proc(toolkit::Window window, const toolkit::Message& message);
intptr_t offset_panel_proc(toolkit::Window window, const toolkit::Message& message);
intptr_t sensor_panel_proc(toolkit::Window window, const toolkit::Message& message);

// With an empty value text: writes the text of the index read from index_text. Otherwise:
// writes the index ("0".."7") of the rate whose text equals value_text. Texts are UTF-8.
void convert_rate_choice(FixedText<32>& index_text, FixedText<255>& value_text);
// The same for the twelve sensor texts ("0".."11").
void convert_sensor_choice(FixedText<32>& index_text, FixedText<255>& value_text);
// The offset panel's text (UTF-8) in tenths of a degree; false after showing the message
// that names the range. The reading itself is the core's parse_temperature_offset, which the
// command-line tool shares.
bool offset_panel_value(const char* text, int32_t& tenths);
