#pragma once
// The search results list, and the two list helpers every list uses.
#include <string_view>

#include "ui/toolkit/toolkit.h"

// Shows the running search's state, mask and new hits. Runs on the user-interface thread
// (the worker calls it through toolkit::send).
void refresh_search_list();
// A left-aligned column with its heading and width in pixels.
void list_insert_column(toolkit::Control list, int index, std::string_view heading, int width);
// An empty row whose item data is its own index.
void list_insert_row(toolkit::Control list, int row);
