// The one verdict on a search's or scan's result, which the tool and both windows word: what
// may have been missed, and whether the line lost answers.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "mbus/commands/search_follower.h"

namespace {

using D = SearchDoubt;

TEST(SearchVerdict, EachSignOfAMissedDeviceIsOneReasonInOrder) {
    struct Case {
        const char* what;
        CommandKind kind;
        std::function<void(SearchResult&)> given;
        std::vector<SearchDoubt> reasons;  // empty: complete
        bool lossy;
    };
    const Case cases[] = {
        {"clean walk", CommandKind::search, [](SearchResult&) {}, {}, false},
        {"clean scan", CommandKind::primary_scan, [](SearchResult&) {}, {}, false},
        {"a mask answered with nothing below", CommandKind::search,
         [](SearchResult& r) { r.empty_branch_count = 1; }, {D::empty_branches}, false},
        {"an address acknowledged but sent no data", CommandKind::primary_scan,
         [](SearchResult& r) {
             r.unread_count = 1;
             r.unread[0] = {7, UnreadReason::no_data, {}};
         },
         {D::unread_addresses}, false},
        {"an answer only on the last try, walk", CommandKind::search,
         [](SearchResult& r) {
             r.last_try_answers = 2;
             r.repeat_cause = RepeatCause::lost_answer;
         },
         {D::last_try_answers}, true},
        {"both signs in the scan", CommandKind::primary_scan,
         [](SearchResult& r) {
             r.unread_count = 1;
             r.last_try_answers = 1;
         },
         {D::unread_addresses, D::last_try_answers}, false},
        {"both signs in the walk", CommandKind::search,
         [](SearchResult& r) {
             r.empty_branch_count = 3;
             r.last_try_answers = 1;
         },
         {D::empty_branches, D::last_try_answers}, false},
        // Each kind judges only its own signs.
        {"empty branches mean nothing to the scan", CommandKind::primary_scan,
         [](SearchResult& r) { r.empty_branch_count = 1; }, {}, false},
        {"repeats asked for from the start are no loss", CommandKind::search,
         [](SearchResult& r) { r.repeat_cause = RepeatCause::always; }, {}, false},
        {"lost answers repeated and found are lossy, not incomplete", CommandKind::search,
         [](SearchResult& r) {
             r.repeat_cause = RepeatCause::answered_on_repeat;
             r.probed_again = 4;
             r.answered_again = 1;
         },
         {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto result = std::make_unique<SearchResult>();
        c.given(*result);
        const SearchVerdict verdict = search_verdict(c.kind, *result);
        EXPECT_EQ(verdict.reasons, c.reasons);
        EXPECT_EQ(verdict.incomplete, !c.reasons.empty());
        EXPECT_EQ(verdict.lossy, c.lossy);
    }
}

// Each look tells only what the looks before did not, and a new search starts from nothing.
TEST(SearchFollower, EachLookTellsOnlyWhatIsNew) {
    auto block = std::make_unique<CommandBlock>();
    set_command(*block, CommandKind::search);
    SearchResult& r = block->result.search;
    SearchFollower follower;
    follower.follow(block.get());
    r.found_secondary[0].set("11111111-PLM-30-0");
    r.found_primary[0].set("1");
    r.found_count = 1;
    r.empty_branch_count = 1;
    r.empty_branches[0].set("3F FF FF FF FF FF FF FF");
    SearchNews first = follower.look();
    ASSERT_EQ(first.hits.size(), 1u);
    EXPECT_EQ(first.hits[0].secondary, "11111111-PLM-30-0");
    EXPECT_EQ(first.empty_branches.size(), 1u);

    r.found_secondary[1].set("22222222-PLM-30-0");
    r.found_count = 2;
    r.duplicate_count = 1;
    r.duplicates[0].set("33333333-PLM-30-0");
    SearchNews second = follower.look();
    ASSERT_EQ(second.hits.size(), 1u);
    EXPECT_EQ(second.hits[0].secondary, "22222222-PLM-30-0");
    EXPECT_EQ(second.duplicates, std::vector<std::string>{"33333333-PLM-30-0"});
    EXPECT_TRUE(second.empty_branches.empty());
    EXPECT_TRUE(follower.look().hits.empty());
    EXPECT_EQ(follower.verdict().reasons, std::vector<SearchDoubt>{D::empty_branches});

    follower.follow(block.get());
    EXPECT_EQ(follower.look().hits.size(), 2u);
}

}  // namespace
