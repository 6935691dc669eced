#include "ui/search_list.h"

#include <mutex>
#include <string>

#include "mbus/commands/search.h"
#include "mbus/commands/search_follower.h"
#include "platform/text.h"
#include "ui/resource_ids.h"
#include "ui/ui_state.h"

namespace {

// The search the list shows; user-interface thread only.
SearchFollower& list_follower() {
    static auto* follower = new SearchFollower;
    return *follower;
}

std::string plural(int count, const char* one, const char* several) {
    return std::to_string(count) + (count == 1 ? one : several);
}

// The end-of-search line: what may have been missed, else what the line lost and the tool
// asked again.
std::string end_text(const SearchResult& r, const SearchVerdict& verdict) {
    if (!verdict.incomplete) {
        if (!verdict.lossy) return "Recherche terminée.";
        return "Recherche terminée ; la ligne perd des réponses : " +
               plural(r.probed_again, " sondage sans réponse reposé", " sondages sans réponse reposés") +
               " à la fin, " + plural(r.answered_again, " a répondu.", " ont répondu.");
    }
    std::string text = "Recherche terminée, peut-être incomplète : ";
    for (std::size_t i = 0; i < verdict.reasons.size(); ++i) {
        if (i > 0) text += " ; ";
        switch (verdict.reasons[i]) {
            case SearchDoubt::empty_branches:
                text += plural(r.empty_branch_count, " masque a répondu sans appareil",
                               " masques ont répondu sans appareil");
                break;
            case SearchDoubt::mute_devices:
                text += plural(r.mute_count, " appareil a accepté sa sélection sans envoyer de données",
                               " appareils ont accepté leur sélection sans envoyer de données");
                break;
            case SearchDoubt::collided_masks:
                text += plural(r.collided_count,
                               " masque a reçu des données en collision avec moins de deux appareils trouvés dessous",
                               " masques ont reçu des données en collision avec moins de deux appareils trouvés dessous");
                break;
            case SearchDoubt::branches_cut:
                text += plural(r.branches_cut, " collision n'a pas été parcourue, la ligne en donne plus qu'un bus",
                               " collisions n'ont pas été parcourues, la ligne en donne plus qu'un bus");
                break;
            case SearchDoubt::unread_addresses:
                text += plural(r.unread_count, " adresse a répondu sans appareil à lister",
                               " adresses ont répondu sans appareil à lister");
                break;
            case SearchDoubt::last_try_answers:
                text += plural(r.last_try_answers, " sondage n'a répondu qu'au dernier essai",
                               " sondages n'ont répondu qu'au dernier essai") +
                        ", la ligne perd des réponses (relancez la recherche)";
                break;
        }
    }
    if (r.hex_digits_seen) text += " (essayez la recherche avec chiffres hexadécimaux)";
    return text + ".";
}

}  // namespace

void refresh_search_list() {
    UiState& ui = ui_state();
    CommandBlock* block = ui.current_command.load();
    // The result store holds a search only while the block is the search's.
    if (!block || !publishes_search(*block)) return;

    SearchFollower& follower = list_follower();
    // The list is what was shown: an emptied one takes the search from its start again.
    const bool emptied = toolkit::list_row_count(ui.search_list) == 0 && follower.hits_seen() > 0;
    if (follower.followed() != block || emptied) follower.follow(block);
    const SearchNews news = follower.look();
    const SearchResult& r = follower.last();

    toolkit::set_text({ui.main_window, kIdSearchMask}, cp1252_to_utf8(search_progress_text(block->kind, r).view()));
    toolkit::set_text({ui.main_window, kIdSearchState},
                      r.search_state == kSearchEnded ? end_text(r, follower.verdict()) : "Recherche en cours ... ");
    for (const SearchHit& hit : news.hits) {
        const int row = toolkit::list_row_count(ui.search_list);
        list_insert_row(ui.search_list, row);
        toolkit::list_set_cell(ui.search_list, row, 0, cp1252_to_utf8(hit.secondary));
        toolkit::list_set_cell(ui.search_list, row, 1, cp1252_to_utf8(hit.primary));
        toolkit::list_ensure_visible(ui.search_list, row);
    }
}

void forget_followed_search() { list_follower().follow(nullptr); }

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
