// The search's parts, each alone: the walk over the masks, the classifier of one probe and the
// look-again queue that the search and the scan share.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "mbus/commands/repeat_policy.h"
#include "mbus/commands/search.h"
#include "platform/text.h"

namespace {

std::string mask_of(SearchWalk& walk) {
    walk_mask(walk);
    Text32 text;
    const uint8_t* m = walk.mask;
    text.format("%02X %02X %02X %02X %02X %02X %02X %02X", m[0], m[1], m[2], m[3], m[4], m[5], m[6], m[7]);
    return text.c_str();
}

SearchWalk at(const char* digits, int level, bool hex = false) {
    SearchWalk walk;
    for (int i = 0; i < kSearchDigitLevels; ++i) {
        const char c = digits[i];
        walk.digits[i] = static_cast<uint8_t>(c >= 'a' ? c - 'a' + 10 : c - '0');
    }
    walk.level = level;
    walk.hex_digits = hex;
    return walk;
}

enum class Met { collided, answered_or_silent };

// From a position and what its probe met, the next probe (empty: the walk is done) and the
// levels it climbed out of.
TEST(SearchParts, TheWalkGoesDownAfterACollisionAndOnOrUpAfterAnythingElse) {
    struct Case {
        const char* what;
        SearchWalk from;
        Met met;
        int stop_level;
        std::string next;  // empty: the walk is done
        std::vector<int> closed;
    };
    // The manufacturer bytes go only over values that make letters: 04 (A..) to 6B (Z..).
    SearchWalk header = at("12345678", 7);
    walk_mask(header);
    header.level = 8;
    header.mask[4] = 0x6B;
    SearchWalk high = header;
    high.mask[4] = 0x04;
    SearchWalk version = header;
    version.level = 10;
    version.mask[4] = 0x04;
    version.mask[5] = 0x21;
    version.mask[6] = 0xFE;
    const Case cases[] = {
        {"collided at the first digit", at("30000000", 0), Met::collided, -1, "30 FF FF FF FF FF FF FF", {}},
        {"collided under the full number", at("12345678", 7), Met::collided, -1, "12 34 56 78 04 FF FF FF", {}},
        {"collided at the manufacturer's high byte", high, Met::collided, -1, "12 34 56 78 04 21 FF FF", {}},
        {"silent: the next digit", at("30000000", 0), Met::answered_or_silent, -1, "4F FF FF FF FF FF FF FF", {}},
        {"9 is the last decimal digit: up one level", at("39000000", 1), Met::answered_or_silent, -1,
         "4F FF FF FF FF FF FF FF", {1}},
        {"the letters come after 9 where asked", at("39000000", 1, true), Met::answered_or_silent, -1,
         "3A FF FF FF FF FF FF FF", {}},
        {"the last of everything: done", at("99999999", 7), Met::answered_or_silent, -1, "", {7, 6, 5, 4, 3, 2, 1, 0}},
        {"the last high byte of a manufacturer", header, Met::answered_or_silent, -1, "12 34 56 79 FF FF FF FF", {8}},
        {"the version's last value is FE", version, Met::answered_or_silent, -1, "12 34 56 78 04 22 FF FF", {10}},
        {"below a probe sent again, its own level stays", at("12900000", 2), Met::answered_or_silent, 1, "", {2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SearchWalk walk = c.from;
        std::vector<int> closed;
        const bool more = c.met == Met::collided
                              ? walk_descend(walk)
                              : walk_next(walk, c.stop_level, [&](int level) { closed.push_back(level); });
        EXPECT_EQ(more, !c.next.empty());
        if (more) {
            EXPECT_EQ(mask_of(walk), c.next);
        }
        EXPECT_EQ(closed, c.closed);
    }
    SearchWalk deepest = at("12345678", 11);
    EXPECT_FALSE(walk_descend(deepest));
}

TEST(SearchParts, OneProbeIsClassifiedByWhatItsSelectionAndReadGave) {
    struct Case {
        AnswerKind answer;
        bool confirmed, letters;
        int bytes;
        ProbeClass expected;
    };
    const Case cases[] = {
        {no_answer, false, false, 0, ProbeClass::silent},
        {acknowledged, true, true, 40, ProbeClass::device},
        {acknowledged, true, false, 40, ProbeClass::not_a_device},
        {acknowledged, false, false, 37, ProbeClass::collided},   // data that never checked
        {other_answer, false, false, 0, ProbeClass::collided},    // a mangled acknowledgement
        {acknowledged, false, false, 0, ProbeClass::unread},      // mute, or its confirmation lost
    };
    for (const Case& c : cases) {
        EXPECT_EQ(classify_probe(c.answer, c.confirmed, c.letters, c.bytes), c.expected)
            << c.answer << ' ' << c.confirmed << c.letters << ' ' << c.bytes;
    }
}

// Kept only where repeats are allowed and not made for every probe; handed out, each once,
// only once the line has lost an answer.
TEST(SearchParts, TheLookAgainQueueHandsOutEachKeptProbeOnceAfterALoss) {
    RepeatPolicy policy;
    policy.begin(1, false, "TEST");
    LookAgainQueue<int> queue;
    queue.keep(policy, 4);
    queue.keep(policy, 7);
    EXPECT_EQ(queue.next(policy), nullptr);  // the line has lost nothing
    policy.told(ProbeEvent::silent_where_answered);
    const int* first = queue.next(policy);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(*first, 4);
    EXPECT_EQ(*queue.next(policy), 7);
    EXPECT_EQ(queue.next(policy), nullptr);

    // Repeats for every probe leave nothing to look at; without repeats nothing is kept.
    for (auto [retries, always] : {std::pair{1, true}, std::pair{0, false}}) {
        RepeatPolicy other;
        other.begin(retries, always, "TEST");
        LookAgainQueue<int> none;
        none.keep(other, 1);
        other.told(ProbeEvent::silent_where_answered);
        EXPECT_EQ(none.next(other), nullptr) << retries << always;
    }
}

// Told what probes met, the policy alone turns the repeats on: the first sign names the
// cause and the probe, later ones change nothing, and without repeats nothing comes on.
TEST(SearchParts, TheRepeatPolicyDecidesFromWhatItIsTold) {
    struct Case {
        ProbeEvent event;
        RepeatCause cause;
    };
    const Case cases[] = {
        {ProbeEvent::answered_on_repeat, RepeatCause::answered_on_repeat},
        {ProbeEvent::read_passed_on_retry, RepeatCause::failed_frame},
        {ProbeEvent::no_device_letters, RepeatCause::not_an_answer},
        {ProbeEvent::empty_below_answer, RepeatCause::empty_branch},
        {ProbeEvent::no_data_after_reset, RepeatCause::empty_branch},
        {ProbeEvent::silent_where_answered, RepeatCause::lost_answer},
        {ProbeEvent::answer_below_silence, RepeatCause::lost_answer},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(repeat_cause_name(c.cause));
        RepeatPolicy policy;
        policy.begin(2, false, "TEST");
        policy.probes = 5;
        EXPECT_EQ(policy.repeats_for(false), 0);
        policy.told(c.event);
        EXPECT_EQ(policy.cause, c.cause);
        EXPECT_EQ(policy.from_probe, 5);
        EXPECT_EQ(policy.repeats_for(false), 2);
        policy.probes = 9;
        policy.told(c.event == ProbeEvent::answered_on_repeat ? ProbeEvent::no_device_letters : ProbeEvent::answered_on_repeat);
        EXPECT_EQ(policy.cause, c.cause);
        EXPECT_EQ(policy.from_probe, 5);

        RepeatPolicy without;
        without.begin(0, false, "TEST");
        without.told(c.event);
        EXPECT_FALSE(without.repeating());
    }
}

}  // namespace
