#pragma once
#include <string>

// What the window tests need of the toolkit's backend beyond the toolkit itself: one file per
// backend (ui_backend_posix.cpp for Qt, ui_backend_win32.cpp for Win32).

// Before the toolkit starts: the environment the windows are tested in.
void prepare_test_environment();
// After a test: windows closed by it are gone for good, so the next test does not meet them.
void settle_closed_windows();
// The main window of an earlier test posted the quit when it closed: nested loops (a modal
// dialog's) must run again all the same.
void rearm_event_loops();
// The folder the screenshots of this backend go to.
std::string screenshot_folder();
// Whether Tab moves the focus in the main window. Qt moves it in every window; the Win32
// program offers only the panels and the data windows to the dialog manager, so Tab does
// nothing in the main window there.
bool main_window_tabs();
