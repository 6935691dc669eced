#include "mbus/commands/search_follower.h"

#include <mutex>

SearchVerdict search_verdict(CommandKind kind, const SearchResult& result) {
    SearchVerdict verdict;
    if (kind == CommandKind::search) {
        if (result.empty_branch_count > 0) verdict.reasons.push_back(SearchDoubt::empty_branches);
        if (result.mute_count > 0) verdict.reasons.push_back(SearchDoubt::mute_devices);
        if (result.collided_count > 0) verdict.reasons.push_back(SearchDoubt::collided_masks);
        if (result.branches_cut > 0) verdict.reasons.push_back(SearchDoubt::branches_cut);
    }
    if (kind == CommandKind::primary_scan && result.unread_count > 0) {
        verdict.reasons.push_back(SearchDoubt::unread_addresses);
    }
    if (result.last_try_answers > 0) verdict.reasons.push_back(SearchDoubt::last_try_answers);
    verdict.incomplete = !verdict.reasons.empty();
    verdict.lossy = result.repeat_cause != RepeatCause::none && result.repeat_cause != RepeatCause::always;
    return verdict;
}

SearchFollower::SearchFollower() : last_(std::make_unique<SearchResult>()) {}

void SearchFollower::follow(const CommandBlock* block) {
    block_ = block;
    kind_ = block ? block->kind : CommandKind::search;
    *last_ = SearchResult{};
    hits_ = beyond_ = duplicates_ = empty_branches_ = unread_ = 0;
}

SearchNews SearchFollower::look() {
    SearchNews news;
    if (!block_) return news;
    {
        std::lock_guard<std::mutex> lock(search_publication_lock());
        *last_ = block_->result.search;
    }
    const SearchResult& r = *last_;
    for (; hits_ < kMaxSlaves && !r.found_secondary[hits_].empty(); ++hits_) {
        news.hits.push_back({r.found_secondary[hits_].c_str(), r.found_primary[hits_].c_str()});
    }
    if (r.found_count > kMaxSlaves && r.found_count > beyond_) {
        beyond_ = r.found_count;
        news.beyond_table.push_back({r.last_secondary_address.c_str(), r.last_primary_address.c_str()});
    }
    for (; duplicates_ < r.duplicate_count && duplicates_ < kMaxDuplicates; ++duplicates_) {
        news.duplicates.push_back(r.duplicates[duplicates_].c_str());
    }
    for (; empty_branches_ < r.empty_branch_count && empty_branches_ < kMaxDuplicates; ++empty_branches_) {
        news.empty_branches.push_back(r.empty_branches[empty_branches_].c_str());
    }
    for (; unread_ < r.unread_count && unread_ < kMaxUnreadAddresses; ++unread_) news.unread.push_back(r.unread[unread_]);
    return news;
}

SearchVerdict SearchFollower::verdict() const { return search_verdict(kind_, *last_); }
