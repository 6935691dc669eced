#pragma once
// The search results list, and the two list helpers every list uses.
#include <string_view>

#include "mbus/commands/command_block.h"
#include "ui/toolkit/toolkit.h"

// Shows the running search's state, mask and new hits. Runs on the user-interface thread
// (the worker calls it through toolkit::send).
void refresh_search_list();
// A new search starts on the emptied list: the next refresh follows it from its start.
void forget_followed_search();
// The probe a search is at, as the window shows it: the mask, or the scan's primary address.
Text32 search_progress_text(CommandKind kind, const SearchResult& result);
// A left-aligned column with its heading and width in pixels.
void list_insert_column(toolkit::Control list, int index, std::string_view heading, int width);
// An empty row whose item data is its own index.
void list_insert_row(toolkit::Control list, int row);
