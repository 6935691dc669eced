#pragma once
// A toolkit without windows for the worker tests: every window and control is a record in
// memory, the test's thread is the user-interface thread, and a send from another thread
// waits until process_events runs it, as the real toolkit's sends do. Calls that must run
// on the user-interface thread fail the test when they do not.
#include <string>
#include <vector>

// The event log: one line per change of a control's enabled or shown state, text, list or
// timer, each with the value of command_running at that moment ("enable 1018 0 running=1").
std::vector<std::string> headless_log();
void headless_clear_log();
// Adds a line to the log from any thread.
void headless_note(const std::string& line);
// Forgets every window and timer.
void headless_reset();
