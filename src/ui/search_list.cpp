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
    int mute = 0;
    int collided = 0;
    int cut = 0;
    bool lossy = false;  // the line lost answers: repeats came on during the run
    int probed_again = 0;
    int answered_again = 0;
    int last_try = 0;
    int first_new = 0;
    int new_count = 0;
    Text32 secondary[kMaxSlaves];
    Text32 primary[kMaxSlaves];
};

void take_snapshot(CommandKind kind, const SearchResult& result, int shown, SearchSnapshot& snap) {
    std::lock_guard<std::mutex> lock(search_publication_lock());
    snap.mask = search_progress_text(kind, result);
    snap.state = result.search_state;
    snap.incomplete = kind == CommandKind::search ? search_may_be_incomplete(result) : result.last_try_answers > 0;
    snap.empty_branches = kind == CommandKind::search ? result.empty_branch_count : 0;
    snap.decimal = result.hex_digits_seen != 0;
    snap.mute = kind == CommandKind::search ? result.mute_count : 0;
    snap.collided = kind == CommandKind::search ? result.collided_count : 0;
    snap.cut = kind == CommandKind::search ? result.branches_cut : 0;
    snap.lossy = result.repeat_cause != RepeatCause::none && result.repeat_cause != RepeatCause::always;
    snap.probed_again = result.probed_again;
    snap.answered_again = result.answered_again;
    snap.last_try = result.last_try_answers;
    snap.first_new = shown;
    for (int i = shown; i < kMaxSlaves && !result.found_secondary[i].empty(); ++i) {
        snap.secondary[snap.new_count] = result.found_secondary[i];
        snap.primary[snap.new_count] = result.found_primary[i];
        ++snap.new_count;
    }
}

std::string plural(int count, const char* one, const char* several) {
    return std::to_string(count) + (count == 1 ? one : several);
}

// The end-of-search line: what may have been missed, else what the line lost and the tool
// asked again.
std::string end_text(const SearchSnapshot& snap) {
    if (!snap.incomplete) {
        if (!snap.lossy) return "Recherche terminée.";
        return "Recherche terminée ; la ligne perd des réponses : " +
               plural(snap.probed_again, " sondage sans réponse reposé", " sondages sans réponse reposés") +
               " à la fin, " + plural(snap.answered_again, " a répondu.", " ont répondu.");
    }
    std::string reasons;
    auto add = [&](int count, const char* one, const char* several) {
        if (count == 0) return;
        reasons += (reasons.empty() ? "" : " ; ") + plural(count, one, several);
    };
    add(snap.empty_branches, " masque a répondu sans appareil", " masques ont répondu sans appareil");
    add(snap.mute, " appareil a accepté sa sélection sans envoyer de données",
        " appareils ont accepté leur sélection sans envoyer de données");
    add(snap.collided, " masque a reçu des données en collision avec moins de deux appareils trouvés dessous",
        " masques ont reçu des données en collision avec moins de deux appareils trouvés dessous");
    add(snap.cut, " collision n'a pas été parcourue, la ligne en donne plus qu'un bus",
        " collisions n'ont pas été parcourues, la ligne en donne plus qu'un bus");
    if (snap.last_try > 0) {
        add(snap.last_try, " sondage n'a répondu qu'au dernier essai", " sondages n'ont répondu qu'au dernier essai");
        reasons += ", la ligne perd des réponses (relancez la recherche)";
    }
    if (snap.decimal) reasons += " (essayez la recherche avec chiffres hexadécimaux)";
    return "Recherche terminée, peut-être incomplète : " + reasons + ".";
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
