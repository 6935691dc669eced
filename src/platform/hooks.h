#pragma once
// Hooks through which the core reaches the user: the error box and the raw-data window.
#include <cstdint>

// Error box: the window program shows a message box and waits for OK; the command-line tool
// prints "caption: text" on stderr. Texts are Windows-1252.
using ErrorBoxHook = void (*)(void* context, const char* caption, const char* text);
void show_error_box(const char* caption, const char* text);
void set_error_box_hook(ErrorBoxHook hook, void* context);

// Raw-data sink: every sent and received byte string of the link layer. Does nothing while
// no sink is installed.
using RawDataSink = void (*)(void* context, const char* label, const uint8_t* bytes, int count);
void append_raw_line(const char* label, const uint8_t* bytes, int count);
void set_raw_data_sink(RawDataSink sink, void* context);
// The sink installed now and its context, so that a listener can pass lines on to it.
RawDataSink raw_data_sink(void*& context);
