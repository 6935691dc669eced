#pragma once
// The raw-data and analysis windows.
#include <cstdint>
#include <string>

#include "mbus/commands/command_block.h"
#include "ui/toolkit/toolkit.h"

void open_raw_data_window(toolkit::Window main_window);
void open_analysis_window(toolkit::Window main_window);
intptr_t raw_data_window_proc(toolkit::Window window, const toolkit::Message& message);
intptr_t analysis_window_proc(toolkit::Window window, const toolkit::Message& message);
// Installs the link layer's raw-data sink that feeds the newest raw-data window.
void install_raw_data_sink();
// One raw line: the label, "%02X " per byte, carriage return and line feed. Never cut.
std::string raw_line_text(const char* label, const uint8_t* bytes, int count);
// Appends one raw line to the newest raw-data window; 1 when it did, 0 when there is none.
// Any thread: from another one the line goes over to the user-interface thread. The window
// shows the lines within a twentieth of a second, several at a time.
int show_raw_line(const char* label, const uint8_t* bytes, int count);
// Shows the lines not yet shown now. User-interface thread.
void flush_raw_lines();
// Runs on the user-interface thread.
void fill_analysis_list(const ReadoutResult& readout);
void clear_analysis_list();

// "Exporter la lecture...": the last readout's telegrams as typed CSV into a file the user
// picks; a file that cannot be written is named in a box with the reason.
void export_last_readout(toolkit::Window owner);
