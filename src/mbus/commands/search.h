#pragma once
// One probe of the secondary-address walk, for the command body and its tests.
#include <cstdint>
#include <vector>

#include "mbus/commands/command_block.h"
#include "mbus/link/frame.h"

inline constexpr int kSearchMaskBytes = 8;
inline constexpr int kSearchDigitLevels = 8;

// Where the walk stands between two steps: levels 0..7 vary a digit of the identification
// number, levels 8..11 the mask bytes 4..7 (manufacturer high, low, version, medium). A
// value-initialised position has not started.
struct SearchPosition {
    bool started = false;
    uint8_t digits[kSearchDigitLevels] = {};
    uint8_t mask[kSearchMaskBytes] = {};
    int level = 0;
    // How the walk probes, from the command block.
    bool hex_digits = false;  // digit levels also try a..e
    int retries = 0;          // a silent probe is sent again up to this many times
    bool retries_always = false;  // repeat from the first probe on, whatever the line shows
    int repeated_probes = 0;
    int answered_on_repeat = 0;
    // Silent probes are repeated once the line has shown that it loses answers; the ones that
    // were silent before are kept and probed again when the walk is done.
    int probes = 0;
    RepeatCause repeat_cause = RepeatCause::none;
    int repeats_from_probe = 0;
    struct Silent {
        int level;
        uint8_t digits[kSearchDigitLevels];
        uint8_t mask[kSearchMaskBytes];
    };
    std::vector<Silent> silent_unrepeated;
    size_t next_again = 0;     // the next of those to probe again
    int again_level = -1;      // >= 0: walking below such a probe, which sits at this level
    int probed_again = 0;
    // Set by the step whose probe fixed every position and still drew answers of more than
    // one device.
    bool several_devices = false;
    // Each level entered after a collision is a branch: a device, or several, answered to the
    // probe that opened it. One that closes with no hit below it hid something: a device
    // mute after its selection, a number with a..e unprobed, lost answers.
    int hits = 0;  // devices found and duplicates named
    bool branch_open[kSearchDigitLevels + 4] = {};
    int hits_at_open[kSearchDigitLevels + 4] = {};
    bool branch_explained[kSearchDigitLevels + 4] = {};  // an empty branch inside was reported
    uint8_t branch_mask[kSearchDigitLevels + 4][kSearchMaskBytes] = {};
    // Set by the step that closed such a branch: the probe that opened it, and whether it
    // varied a digit over 0..9 only.
    bool empty_branch = false;
    uint8_t empty_mask[kSearchMaskBytes] = {};
    bool empty_branch_decimal = false;
};

// Makes one probe from the walk's position (a fresh position starts the walk) and writes the
// probed mask, in display order, to mask_out. False when the walk has ended.
bool search_step(SearchPosition& position, LinkContext& link, uint8_t mask_out[kSearchMaskBytes]);

// The cause in words for the summaries ("a lost answer under a probe that drew answers").
const char* search_repeat_cause_text(RepeatCause cause);
// Its one-word name for the JSON line and the debug channel ("empty-branch").
const char* search_repeat_cause_name(RepeatCause cause);

// Shared by the searches: a step's result goes to the block under the publication lock, and
// the device in last_secondary_address / last_primary_address joins the table (counted also
// when the table is full).
void publish_search(CommandBlock& block, const SearchResult& result);
void add_found_device(SearchResult& result);
// The walk saw signs of devices it did not find: masks that answered without a device below.
// An answer that came only on a repeat is not one: the repeat found what it hid.
bool search_may_be_incomplete(const SearchResult& result);
// Each of the manufacturer field's three letters is one of A..Z. Noise that passes the checks
// reads as an address with '@' or '[' in it, which no device has.
bool manufacturer_is_letters(uint16_t code);
// The same for the field of the RSP_UD in the link.
bool answer_has_manufacturer(const LinkContext& link);
