#pragma once
// One probe of the secondary-address walk, for the command body and its tests.
#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "mbus/commands/command_block.h"
#include "mbus/commands/repeat_policy.h"
#include "mbus/link/frame.h"

inline constexpr int kSearchMaskBytes = 8;
inline constexpr int kSearchDigitLevels = 8;

// The walk over the tree of masks, depth first: levels 0..7 vary a digit of the
// identification number, levels 8..11 the mask bytes 4..7 (manufacturer high, low, version,
// medium).
struct SearchWalk {
    uint8_t digits[kSearchDigitLevels] = {};
    uint8_t mask[kSearchMaskBytes] = {};  // the probe's, in display order
    int level = 0;
    bool hex_digits = false;  // digit levels also try a..e
};
// Fills the mask of the walk's position: its level's value and those above it, wildcards below.
void walk_mask(SearchWalk& walk);
// After a collided probe: one level deeper, at its first value. False at the deepest level.
bool walk_descend(SearchWalk& walk);
// After a probe that one device or none answered: the next value of its level, climbing out
// of each exhausted level, which is given to closed. It stops at stop_level (>= 0: the
// branch below a probe sent again, whose own level is not varied) or past level 0; false then.
bool walk_next(SearchWalk& walk, int stop_level, const std::function<void(int level)>& closed);

// Where the search stands between two steps. A value-initialised position has not started.
struct SearchPosition {
    bool started = false;
    SearchWalk walk;
    // A hit under a wildcard of the number may be a merged answer hiding the rest of a batch
    // (numbers that differ in their last one or two digits): their siblings are probed too.
    bool siblings = false;
    bool whole_bus_silent = false;     // the first probe, every position a wildcard, drew nothing
    bool ask_whole_bus_again = false;  // the next step asks it again: the walk found nothing
    RepeatPolicy repeats;              // set up by the command body before the first step
    // Every silent probe is kept: once the line has shown a loss, each is probed again when
    // the walk is done, and the walk goes on below those that answer then.
    struct Silent {
        int level;
        uint8_t digits[kSearchDigitLevels];
        uint8_t mask[kSearchMaskBytes];
    };
    LookAgainQueue<Silent> silent;
    // The siblings of hits under a wildcard, walked below each before the looks again; and the
    // groups of numbers already queued (the first six or seven digits, the rest 0xF).
    std::vector<Silent> sibling_probes;
    size_t next_sibling = 0;
    std::vector<std::array<uint8_t, 4>> sibling_groups;
    int again_level = -1;        // >= 0: walking below such a probe, which sits at this level
    bool looking_again = false;  // this step's probe is one of them
    // Set by the step whose probe fixed every position and still drew answers of more than
    // one device.
    bool several_devices = false;
    // Each level entered after a collision is a branch: a device, or several, answered to the
    // probe that opened it. One that closes with no hit below it hid something: a device
    // mute after its selection, a number with a..e unprobed, lost answers.
    bool branch_open[kSearchDigitLevels + 4] = {};
    size_t hits_at_open[kSearchDigitLevels + 4] = {};  // the size of found then
    bool branch_explained[kSearchDigitLevels + 4] = {};  // an empty branch inside was reported
    uint8_t branch_mask[kSearchDigitLevels + 4][kSearchMaskBytes] = {};
    struct EmptyBranch {
        uint8_t mask[kSearchMaskBytes];  // the probe that opened it
        bool decimal;                    // its digit went over 0..9 only
    };
    // An empty branch is told only when the walk ends, and only if no device found later
    // (on a look again) lies under it.
    std::vector<EmptyBranch> empty_pending;
    std::vector<EmptyBranch> empty_out;  // set by the step that ended the walk
    // Signs told when the walk ends, unless a device found lies under them: a whole address
    // acknowledged without data, a mask whose data request collided.
    std::vector<std::array<uint8_t, kSearchMaskBytes>> mute_pending, mute_out;
    std::vector<std::array<uint8_t, kSearchMaskBytes>> collided_pending, collided_out;
    bool hex_seen = false;  // a sound answer named a digit a..e, which the walk does not try
    std::vector<std::array<uint8_t, kSearchMaskBytes>> duplicated;  // in found, standing for two or more
    // The bounds: header walks begun, collisions under the current full number and in all,
    // and the collisions past them, whose branch was not walked.
    int header_walks = 0;
    int header_collisions = 0;
    int collisions = 0;
    int branches_cut = 0;
    // Devices found and duplicates named, as masks without wildcards.
    std::vector<std::array<uint8_t, kSearchMaskBytes>> found;
};

// What one probe of the walk met, once its device was read and confirmed where it could be.
enum class ProbeClass {
    silent,        // nothing answered the selection
    device,        // one device, read and confirmed
    not_a_device,  // a sound answer whose manufacturer field is no three letters
    collided,      // a mangled acknowledgement, or data that never passed its check: several devices
    unread,        // acknowledged, yet no data or no confirmation came: one device, or a merged answer
};
// answer: the selection's; confirmed: a device was read and confirmed; letters: its
// manufacturer field is three letters; bytes: what the link holds after the read.
ProbeClass classify_probe(AnswerKind answer, bool confirmed, bool letters, int bytes);

// Makes one probe from the walk's position (a fresh position starts the walk) and writes the
// probed mask, in display order, to mask_out. False when the walk has ended.
bool search_step(SearchPosition& position, LinkContext& link, uint8_t mask_out[kSearchMaskBytes]);

// Shared by the searches: a step's result goes to the block under the publication lock, and
// the device in last_secondary_address / last_primary_address joins the table (counted also
// when the table is full).
void publish_search(CommandBlock& block, const SearchResult& result);
void add_found_device(SearchResult& result);
// Each of the manufacturer field's three letters is one of A..Z. Noise that passes the checks
// reads as an address with '@' or '[' in it, which no device has.
bool manufacturer_is_letters(uint16_t code);
// The same for the field of the RSP_UD in the link.
bool answer_has_manufacturer(const LinkContext& link);
