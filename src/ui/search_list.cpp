#include "ui/search_list.h"

#include <mutex>
#include <string>

#include "mbus/commands/search.h"
#include "platform/text.h"
#include "ui/resource_ids.h"
#include "ui/ui_state.h"

namespace {

// What one refresh takes from the search, copied under the lock so that no toolkit call
// runs while the search waits to publish its next step.
struct SearchSnapshot {
    Text32 mask;
    int32_t state = 0;
    bool incomplete = false;
    int empty_branches = 0;
    bool decimal = false;
    int first_new = 0;
    int new_count = 0;
    Text32 secondary[kMaxSlaves];
    Text32 primary[kMaxSlaves];
};

void take_snapshot(CommandKind kind, const SearchResult& result, int shown, SearchSnapshot& snap) {
    std::lock_guard<std::mutex> lock(search_publication_lock());
    snap.mask = search_progress_text(kind, result);
    snap.state = result.search_state;
    snap.incomplete = kind == CommandKind::search && search_may_be_incomplete(result);
    snap.empty_branches = result.empty_branch_count;
    snap.decimal = result.empty_decimal_branches > 0;
    snap.first_new = shown;
    for (int i = shown; i < kMaxSlaves && !result.found_secondary[i].empty(); ++i) {
        snap.secondary[snap.new_count] = result.found_secondary[i];
        snap.primary[snap.new_count] = result.found_primary[i];
        ++snap.new_count;
    }
}

// The end-of-search line; a walk that saw signs of devices it missed says so.
std::string end_text(const SearchSnapshot& snap) {
    if (!snap.incomplete) return "Recherche terminée.";
    std::string text = "Recherche terminée, peut-être incomplète : " + std::to_string(snap.empty_branches) +
                       (snap.empty_branches == 1 ? " masque a répondu sans appareil" : " masques ont répondu sans appareil");
    if (snap.decimal) text += " (essayez la recherche avec chiffres hexadécimaux)";
    return text + ".";
}

}  // namespace

void refresh_search_list() {
    UiState& ui = ui_state();
    CommandBlock* block = ui.current_command.load();
    // The result store holds a search only while the block is the search's.
    if (!block || !publishes_search(*block)) return;

    static SearchSnapshot snap;  // user-interface thread only; too large for the stack
    snap = SearchSnapshot{};
    take_snapshot(block->kind, block->result.search, toolkit::list_row_count(ui.search_list), snap);

    toolkit::set_text({ui.main_window, kIdSearchMask}, cp1252_to_utf8(snap.mask.view()));
    toolkit::set_text({ui.main_window, kIdSearchState},
                      snap.state == kSearchEnded ? end_text(snap) : "Recherche en cours ... ");
    for (int k = 0; k < snap.new_count; ++k) {
        int row = snap.first_new + k;
        list_insert_row(ui.search_list, row);
        toolkit::list_set_cell(ui.search_list, row, 0, cp1252_to_utf8(snap.secondary[k].view()));
        toolkit::list_set_cell(ui.search_list, row, 1, cp1252_to_utf8(snap.primary[k].view()));
        toolkit::list_ensure_visible(ui.search_list, row);
    }
}

Text32 search_progress_text(CommandKind kind, const SearchResult& result) {
    Text32 text;
    if (kind == CommandKind::primary_scan) {
        text.format("Adresse primaire %d", result.scan_address);
    } else {
        text = result.search_mask_text;
    }
    return text;
}

void list_insert_column(toolkit::Control list, int index, std::string_view heading, int width) {
    toolkit::list_new_column(list, index, heading, width);
}

void list_insert_row(toolkit::Control list, int row) { toolkit::list_new_row(list, row, "", row); }
