#pragma once
// The debug-output channel: diagnostic lines exactly as the system spells them.
// Lines are Windows-1252; the terminal and file writers convert them to UTF-8 and end each
// line that does not end in a line feed with one, so that lines stay apart.

using DebugSink = void (*)(void* context, const char* line);

void debug_line(const char* line);
__attribute__((format(printf, 1, 2))) void debug_format(const char* fmt, ...);

// Reads TARVO_DEBUG (0 silences the channel) and TARVO_DEBUG_FILE (append to that file).
void debug_configure_from_env();
// Appends the lines to the file from now on (created if missing); false with errno set when it
// cannot be opened for appending, the channel unchanged.
bool debug_append_to_file(const char* path);
void debug_set_enabled(bool enabled);
// Tests install a capturing sink; nullptr restores the terminal/file writer.
void debug_set_sink(DebugSink sink, void* context);
void debug_flush();
