#pragma once
// Port number and baud rate in the settings file of the current directory.
#include "serial/port_names.h"

// The key's value; the default when the file, section or key is missing. A value without
// digits reads as 0 and a too large one saturates, so both fall outside every range.
int settings_read_int(const char* file, const char* section, const char* key, int fallback);
// Writes the value as decimal text. When the file cannot be written, says so in a box and
// keeps the value for the rest of the session, so that the choice still takes effect.
bool settings_write_int(const char* file, const char* section, const char* key, int value);
// The same for a text value; the caller keeps the value for the session.
bool settings_write_text(const char* file, const char* section, const char* key, const char* text);
// Forgets the values kept after failed writes (tests).
void settings_forget_session_values();
