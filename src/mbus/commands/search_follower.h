#pragma once
// Following a running search or scan from another thread, as the window's timer and the
// tool's poll do, and the one verdict on its result. Nothing here has words: each face
// chooses its own for the news and the reasons.
#include <memory>
#include <string>
#include <vector>

#include "mbus/commands/command_block.h"

// Why a search may have missed devices, in the order the faces tell them.
enum class SearchDoubt : uint8_t {
    empty_branches,    // the walk: masks answered, yet no device was found below them
    mute_devices,      // the walk: a device acknowledged its whole address and sent no data
    collided_masks,    // the walk: a data request collided, with fewer devices found below
    branches_cut,      // the walk: collisions left unwalked at the walk's bounds
    unread_addresses,  // the scan: addresses answered without a device to list
    last_try_answers,  // probes answered only on their last try: more may have been lost
};

struct SearchVerdict {
    bool incomplete = false;  // a device may be missed: reasons says why
    std::vector<SearchDoubt> reasons;
    // The line lost answers: repeats came on during the run (not asked for from the start).
    bool lossy = false;
};
// The verdict on a search's (or scan's) result: the CLI, the main window and the
// commissioning run all judge by this.
SearchVerdict search_verdict(CommandKind kind, const SearchResult& result);

struct SearchHit {
    std::string secondary;  // Windows-1252, as found
    std::string primary;
};
// What a look saw that the looks before had not.
struct SearchNews {
    std::vector<SearchHit> hits;  // those the result table keeps
    // Found once the table was full: the latest such device, which the table does not keep.
    std::vector<SearchHit> beyond_table;
    std::vector<std::string> duplicates;      // secondary addresses several devices answer as
    std::vector<std::string> empty_branches;  // masks that answered with nothing below
    std::vector<UnreadAddress> unread;        // the scan's addresses without a device to list
};

class SearchFollower {
public:
    SearchFollower();
    // Follows this block's search from its start (nullptr: none); what was seen is forgotten.
    void follow(const CommandBlock* block);
    const CommandBlock* followed() const { return block_; }
    int hits_seen() const { return hits_; }
    // Copies the published step under the publication lock; the news since the last look.
    SearchNews look();
    // The step the last look copied (zero before the first).
    const SearchResult& last() const { return *last_; }
    SearchVerdict verdict() const;

private:
    const CommandBlock* block_ = nullptr;
    CommandKind kind_ = CommandKind::search;
    std::unique_ptr<SearchResult> last_;
    int hits_ = 0;
    int beyond_ = 0;  // found_count at the last device told beyond the table
    int duplicates_ = 0;
    int empty_branches_ = 0;
    int unread_ = 0;
};
