#pragma once
// Every window of the program as data.
#include "ui/toolkit/toolkit.h"

// The main window, template "TESTBOX".
const toolkit::WindowTemplate& main_window_template();
// The numbered templates (104..107, 109, 112, 600, 1200); nullptr for any other number.
const toolkit::WindowTemplate* find_template(int id);
// Every template, the main window first (for checks that walk them all).
std::span<const toolkit::WindowTemplate* const> all_templates();
