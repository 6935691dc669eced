#pragma once
// The main window: start-up, its handler and quitting.
#include <cstdint>
#include <string>

#include "ui/toolkit/toolkit.h"

// Start-up up to the message loop; false when the main window could not be made.
bool start_user_interface();
// Start-up, then the message loop; the program's exit code.
int run_user_interface();
intptr_t main_window_proc(toolkit::Window window, const toolkit::Message& message);
// Brings a baud choice list to six entries, or eight with the extended rates.
void adjust_baud_choices(toolkit::Control list, int extended);
// Moves the main window to that rate, as choosing it in the rate list does.
void select_main_window_rate(int32_t rate);
// Selects a device in the main window, at its rate, and reads it, as a click in the search
// list does. secondary and primary in Windows-1252.
void select_device_in_main_window(const std::string& secondary, const std::string& primary, int32_t rate);
