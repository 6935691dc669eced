// The secondary-address search: a depth-first walk over wildcard selections.
#include "mbus/commands/search.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "mbus/commands/executor_state.h"
#include "mbus/link/telegrams.h"
#include "mbus/link/transact.h"
#include "platform/clock.h"
#include "platform/debug.h"

namespace {

constexpr uint8_t kDigitWildcard = 0xF;
constexpr uint8_t kByteWildcard = 0xFF;
constexpr int kDigitLevels = kSearchDigitLevels;
constexpr int kDeepestLevel = 11;
constexpr int kCollisionPauseMs = 1;
constexpr int kLineChecks = 8;
// The bounds of one walk. A header walk costs about a thousand probes, and more than two
// full numbers that collide, or branches that answered with nothing below, are the line's
// doing; no bus holds more collisions than its devices can open branches.
constexpr int kMaxHeaderWalks = 2;
constexpr int kMaxHeaderCollisions = 8;
constexpr size_t kMaxEmptyBranches = kMaxDuplicates;
constexpr int kMaxCollisions = kMaxSlaves * (kDeepestLevel + 1);

int value_at(const SearchWalk& w, int level) { return level < kDigitLevels ? w.digits[level] : w.mask[level - 4]; }

void set_value_at(SearchWalk& w, int level, int value) {
    if (level < kDigitLevels) {
        w.digits[level] = static_cast<uint8_t>(value);
    } else {
        w.mask[level - 4] = static_cast<uint8_t>(value);
    }
}

// 0xF and 0xFF are the wildcards and are never probed as values; a..e only when asked.
int highest_value_at(const SearchWalk& w, int level) {
    if (level >= kDigitLevels) return 0xFE;
    return w.hex_digits ? 0xE : 9;
}

// A silent probe, kept for a look at the end.
void keep_silent(SearchPosition& p) {
    // The header bytes under a full number are walked once: looks there would double the
    // longest walk there is.
    if (p.walk.level >= kDigitLevels) return;
    SearchPosition::Silent silent{p.walk.level, {}, {}};
    std::memcpy(silent.digits, p.walk.digits, sizeof silent.digits);
    std::memcpy(silent.mask, p.walk.mask, sizeof silent.mask);
    p.silent.keep(p.repeats, silent);
}

// A hit under a wildcard of the number: a batch's meters with equal readings answer it
// together, and their answers merge into a sound frame naming one of them. The numbers that
// differ from it in one of the last two digits, and could have merged into it, are queued,
// each group once; the digit of the level it was found at had its other values walked already.
void queue_siblings(SearchPosition& p, const std::array<uint8_t, kSearchMaskBytes>& address, int level) {
    if (!p.siblings || level >= kDigitLevels - 1) return;
    uint8_t digits[kDigitLevels];
    bool letters = p.walk.hex_digits;
    for (int k = 0; k < 4; ++k) {
        digits[2 * k] = address[k] >> 4;
        digits[2 * k + 1] = address[k] & 0xF;
        letters = letters || digits[2 * k] > 9 || digits[2 * k + 1] > 9;
    }
    // A number with a letter belongs to a batch numbered so: its siblings may have one too.
    const int highest = letters ? 0xE : 9;
    for (int at = std::max(level + 1, kDigitLevels - 2); at < kDigitLevels; ++at) {
        std::array<uint8_t, 4> group;
        for (int k = 0; k < 4; ++k) {
            const uint8_t high = 2 * k < at ? digits[2 * k] : kDigitWildcard;
            const uint8_t low = 2 * k + 1 < at ? digits[2 * k + 1] : kDigitWildcard;
            group[k] = static_cast<uint8_t>(high << 4 | low);
        }
        if (std::find(p.sibling_groups.begin(), p.sibling_groups.end(), group) != p.sibling_groups.end()) continue;
        p.sibling_groups.push_back(group);
        for (int value = 0; value <= highest; ++value) {
            // On the wire a 0 bit wins: a number hidden in the merged answer has every bit of
            // the named one's digit set too.
            if (value == digits[at] || (value & digits[at]) != digits[at]) continue;
            SearchPosition::Silent sibling{at, {}, {}};
            std::memcpy(sibling.digits, digits, sizeof sibling.digits);
            sibling.digits[at] = static_cast<uint8_t>(value);
            for (int i = at + 1; i < kDigitLevels; ++i) sibling.digits[i] = kDigitWildcard;
            std::memset(sibling.mask, kByteWildcard, sizeof sibling.mask);
            p.sibling_probes.push_back(sibling);
        }
    }
}

// Moves the walk to a kept probe, to be walked below it alone.
void resume_at(SearchPosition& p, const SearchPosition::Silent& kept) {
    p.walk.level = kept.level;
    std::memcpy(p.walk.digits, kept.digits, sizeof kept.digits);
    std::memcpy(p.walk.mask, kept.mask, sizeof kept.mask);
    p.again_level = kept.level;
}

// The walk is done: the siblings of its hits come first, then the next kept silent probe,
// once the repeats came on. A walk that found nothing below a silent widest probe asks that
// once more first: an answer then shows a lost one, and the looks begin.
bool start_next_again(SearchPosition& p) {
    p.again_level = -1;
    if (p.next_sibling < p.sibling_probes.size()) {
        resume_at(p, p.sibling_probes[p.next_sibling++]);
        return true;
    }
    if (p.whole_bus_silent && p.found.empty() && !p.repeats.repeating() && p.repeats.keeps_silent()) {
        p.whole_bus_silent = false;
        p.ask_whole_bus_again = true;
        return true;
    }
    const SearchPosition::Silent* kept = p.silent.next(p.repeats);
    if (!kept) return false;
    resume_at(p, *kept);
    p.looking_again = true;
    return true;
}

// A mask as the summaries and the debug channel show it: its bytes in hex, in display order.
Text32 mask_text(const uint8_t m[kSearchMaskBytes]) {
    Text32 text;
    text.format("%02X %02X %02X %02X %02X %02X %02X %02X", m[0], m[1], m[2], m[3], m[4], m[5], m[6], m[7]);
    return text;
}

bool covers(const uint8_t mask[kSearchMaskBytes], const std::array<uint8_t, kSearchMaskBytes>& address) {
    for (int k = 0; k < 4; ++k) {
        for (int shift : {4, 0}) {
            const int digit = mask[k] >> shift & 0xF;
            if (digit != kDigitWildcard && digit != (address[k] >> shift & 0xF)) return false;
        }
    }
    for (int k = 4; k < kSearchMaskBytes; ++k) {
        if (mask[k] != kByteWildcard && mask[k] != address[k]) return false;
    }
    return true;
}

// The address of the device read, in the order of the mask's bytes.
std::array<uint8_t, kSearchMaskBytes> answer_address(const LinkContext& link) {
    const uint8_t* rx = link.rx;
    return {rx[10], rx[9], rx[8], rx[7], rx[12], rx[11], rx[13], rx[14]};
}

void open_branch(SearchPosition& p, int level) {
    p.branch_open[level] = true;
    p.branch_explained[level] = false;
    p.hits_at_open[level] = p.found.size();
    std::memcpy(p.branch_mask[level], p.walk.mask, kSearchMaskBytes);
}

// Every value of the level has been probed. Without a hit below, the innermost such probe is
// kept to be told: the branches around it are empty because it is.
void close_branch(SearchPosition& p, int level) {
    if (!p.branch_open[level]) return;
    p.branch_open[level] = false;
    if (p.found.size() != p.hits_at_open[level]) return;
    // Some device answered the probe that opened it: a lost answer is the only explanation.
    p.repeats.told(ProbeEvent::empty_below_answer);
    if (level > 0) p.branch_explained[level - 1] = true;
    if (p.branch_explained[level]) return;
    SearchPosition::EmptyBranch empty{{}, level < kDigitLevels && !p.walk.hex_digits};
    std::memcpy(empty.mask, p.branch_mask[level], kSearchMaskBytes);
    p.empty_pending.push_back(empty);
}

// The devices found under a mask; a duplicated address stands for two.
int found_under(const SearchPosition& p, const uint8_t mask[kSearchMaskBytes]) {
    int count = 0;
    for (const auto& address : p.found) {
        if (!covers(mask, address)) continue;
        const bool duplicated = std::find(p.duplicated.begin(), p.duplicated.end(), address) != p.duplicated.end();
        count += duplicated ? 2 : 1;
    }
    return count;
}

// The empty branches under which no later look found a device are told, and, once the walk
// is done (its branches all walked), the other signs of a device missed.
void tell_empty_branches(SearchPosition& p, bool walk_done) {
    for (const SearchPosition::EmptyBranch& empty : p.empty_pending) {
        const bool explained = found_under(p, empty.mask) > 0;
        debug_format("SLAVE_SEARCH: mask %s answered, %s\n", mask_text(empty.mask).c_str(),
                     explained ? "its device came on a look again" : "no device below it");
        if (!explained) p.empty_out.push_back(empty);
    }
    if (!walk_done) {
        p.mute_pending.clear();
        p.collided_pending.clear();
    }
    for (const auto& mute : p.mute_pending) {
        if (found_under(p, mute.data()) > 0) continue;
        debug_format("SLAVE_SEARCH: %s acknowledged its selection and sent no data\n", mask_text(mute.data()).c_str());
        p.mute_out.push_back(mute);
    }
    for (const auto& collided : p.collided_pending) {
        // A branch told as empty at it or below it explains it.
        bool empty = false;
        for (const SearchPosition::EmptyBranch& e : p.empty_out) {
            std::array<uint8_t, kSearchMaskBytes> inner;
            std::memcpy(inner.data(), e.mask, kSearchMaskBytes);
            empty = empty || covers(collided.data(), inner);
        }
        const int below = found_under(p, collided.data());
        if (empty || below >= 2) continue;
        debug_format("SLAVE_SEARCH: the data request under %s collided, %d device found below it\n",
                     mask_text(collided.data()).c_str(), below);
        p.collided_out.push_back(collided);
    }
    // Of masks nested in one another the innermost is told.
    auto& told = p.collided_out;
    told.erase(std::remove_if(told.begin(), told.end(),
                              [&](const auto& outer) {
                                  for (const auto& inner : told) {
                                      if (inner != outer && covers(outer.data(), inner)) return true;
                                  }
                                  return false;
                              }),
               told.end());
    p.empty_pending.clear();
    p.mute_pending.clear();
    p.collided_pending.clear();
}

// Whether the collision at the current level is walked below; past the bounds it is not.
bool within_bounds(SearchPosition& p) {
    const bool full_number = p.walk.level == kDigitLevels - 1;
    const bool header = p.walk.level >= kDigitLevels;
    const bool within = p.collisions < kMaxCollisions && p.empty_pending.size() < kMaxEmptyBranches &&
                        !(full_number && p.header_walks >= kMaxHeaderWalks) &&
                        !(header && p.header_collisions >= kMaxHeaderCollisions);
    if (!within) {
        ++p.branches_cut;
        debug_format("SLAVE_SEARCH: the collision under %s is not walked: the walk is past its bounds\n",
                     mask_text(p.walk.mask).c_str());
        return false;
    }
    ++p.collisions;
    if (full_number) {
        ++p.header_walks;
        p.header_collisions = 0;
    } else if (header) {
        ++p.header_collisions;
    }
    return true;
}

bool finish(SearchPosition& p) {
    tell_empty_branches(p, true);
    debug_line("slave search finished\n");
    return false;
}

// The branch at the current level is done: move to the next value, climbing while a level is
// exhausted. False when the whole tree has been walked.
bool advance(SearchPosition& p) {
    if (walk_next(p.walk, p.again_level, [&](int level) { close_branch(p, level); })) return true;
    return start_next_again(p) || finish(p);
}

void clear_answer(LinkContext& link) {
    std::memset(link.rx, 0, sizeof link.rx);
    link.rx_length = 0;
}

// A number with a digit a..e hides its neighbours from a walk that tries 0..9 alone. Answers
// that failed their check count too: merged ones keep the digits the devices share.
void note_digits(SearchPosition& p, const LinkContext& link) {
    if (p.walk.hex_digits || link.rx_length < 15 || link.rx[0] != 0x68) return;
    for (int k = 7; k <= 10; ++k) {
        if ((link.rx[k] >> 4) > 9 || (link.rx[k] & 0xF) > 9) p.hex_seen = true;
    }
}

// The one device under the mask: read it. Under a wildcard on a clean line an answer that
// fails the check is a collision and is read once; a silent read, a full address, or a line
// that has shown a loss get a second read: one that passes then was a single answer disturbed.
bool read_selected_device(SearchPosition& p, LinkContext& link) {
    for (int attempt = 0;; ++attempt) {
        build_req_ud2(link, kAddressSelected, 0);
        transact(link);
        p.repeats.note_link(link);
        if (check_ud2(link).ok()) {
            if (attempt > 0) p.repeats.told(ProbeEvent::read_passed_on_retry);
            note_digits(p, link);
            return true;
        }
        note_digits(p, link);
        const bool collision = link.rx_length > 0 && p.walk.level != kDeepestLevel && !p.repeats.loss_shown();
        if (attempt > 0 || collision) return false;
    }
}

// The telegram in the link, sent again while silent as the repeats stand. The digits of the
// first level are repeated on a clean line too where the widest probe was answered: a lost
// answer there hides the most devices. (Where it was not, the bus is most likely empty.) The
// header bytes under a full number are asked once, as they are never looked at again: a walk
// there costs a thousand probes, and a lost answer in it leaves an empty branch, told.
AnswerKind probe(SearchPosition& p, LinkContext& link) {
    if (p.walk.level >= kDigitLevels) return ask_repeating(link, p.repeats, 0);
    return ask_repeating(link, p.repeats, p.repeats.repeats_for(p.walk.level == 0 && !p.whole_bus_silent));
}

// How the selection of a read device by its own full address went.
enum class Confirmation { confirmed, no_answer, several_answers };
struct ConfirmationRow {
    Confirmation outcome;
    const char* word;  // for the debug line
};
constexpr ConfirmationRow kConfirmations[] = {
    {Confirmation::confirmed, "ok"},
    {Confirmation::no_answer, "no answer"},
    {Confirmation::several_answers, "other device"},
};

Confirmation confirmation_of(AnswerKind answer) {
    if (answer == acknowledged) return Confirmation::confirmed;
    return answer == no_answer ? Confirmation::no_answer : Confirmation::several_answers;
}

const char* confirmation_word(Confirmation outcome) {
    for (const ConfirmationRow& row : kConfirmations) {
        if (row.outcome == outcome) return row.word;
    }
    return "?";
}

// A device read under a mask that still holds a wildcard may be two whose answers merged on
// the bus into one sound frame, naming an address neither has: it counts only if a device
// acknowledges the selection of that full address. The link then holds its telegram again.
bool confirm_device(SearchPosition& p, LinkContext& link) {
    Text32 secondary;
    Text32 primary;
    format_secondary_address(link.rx, link.rx_length, secondary, primary);
    uint8_t telegram[kFrameBufferSize];
    const int telegram_length = link.rx_length;
    std::memcpy(telegram, link.rx, static_cast<size_t>(telegram_length));

    build_select_secondary(link, secondary.c_str(), nullptr);
    const Confirmation outcome = confirmation_of(probe(p, link));
    debug_format("SLAVE_SEARCH: confirm %s: %s\n", secondary.c_str(), confirmation_word(outcome));
    if (outcome != Confirmation::confirmed) return false;
    std::memcpy(link.rx, telegram, static_cast<size_t>(telegram_length));
    link.rx_length = telegram_length;
    link.answer_mode = long_frame;
    return true;
}

// A step that read a device leaves its RSP_UD in the link: count it and list it.
void record_step(SearchResult& result, const LinkContext& link) {
    if (link.answer_mode != long_frame || link.rx_length <= 0) {
        result.last_secondary_address.clear();
        result.last_primary_address.clear();
        return;
    }
    format_secondary_address(link.rx, link.rx_length, result.last_secondary_address,
                             result.last_primary_address);
    debug_format("SLAVE_SEARCH: found %s   %s", result.last_secondary_address.c_str(),
                 result.last_primary_address.c_str());
    add_found_device(result);
}

}  // namespace

void publish_search(CommandBlock& block, const SearchResult& result) {
    std::lock_guard<std::mutex> lock(search_publication_lock());
    block.result.search = result;
}

void add_found_device(SearchResult& result) {
    ++result.found_count;
    for (int i = 0; i < kMaxSlaves; ++i) {
        if (result.found_secondary[i].empty()) {
            result.found_secondary[i] = result.last_secondary_address;
            result.found_primary[i] = result.last_primary_address;
            break;
        }
    }
}

namespace {

struct ProbeOutcome {
    AnswerKind answer;
    bool found;         // one device read, and confirmed where the mask still held a wildcard
    bool looked_again;  // the probe was a kept silent one, at the end: it is not kept again
    bool read_collided = false;  // the data request drew answers that never passed the check
};

ProbeOutcome probe_and_read(SearchPosition& p, LinkContext& link) {
    build_select_secondary(link, nullptr, p.walk.mask);
    const bool again = std::exchange(p.looking_again, false);
    ProbeOutcome outcome{again ? look_again(link, p.repeats) : probe(p, link), false, again};
    if (outcome.answer == acknowledged) {
        const bool read = read_selected_device(p, link);
        outcome.read_collided = !read && link.rx_length > 0;
        // At the deepest level the mask is the full address and needs no confirmation.
        outcome.found = read && (p.walk.level == kDeepestLevel || confirm_device(p, link));
    }
    return outcome;
}

}  // namespace

void walk_mask(SearchWalk& w) {
    for (int i = w.level + 1; i < kDigitLevels; ++i) w.digits[i] = kDigitWildcard;
    for (int level = kDigitLevels; level <= kDeepestLevel; ++level) {
        if (level > w.level) w.mask[level - 4] = kByteWildcard;
    }
    for (int k = 0; k < 4; ++k) w.mask[k] = static_cast<uint8_t>(w.digits[2 * k] * 16 + w.digits[2 * k + 1]);
}

namespace {

// The manufacturer bytes are walked only over values that can make three letters A..Z (an
// answer at any other is no device): the high byte's first letter, then the whole field.
bool value_can_be(const SearchWalk& w, int level, int value) {
    if (level == kDigitLevels) {
        const int first = value >> 2 & 0x1F;
        return (value & 0x80) == 0 && first >= 1 && first <= 26;
    }
    if (level == kDigitLevels + 1) return manufacturer_is_letters(static_cast<uint16_t>(w.mask[4] << 8 | value));
    return true;
}

// The level's first value from `from` on that the walk probes; false when none is left.
bool set_next_value(SearchWalk& w, int level, int from) {
    for (int value = from; value <= highest_value_at(w, level); ++value) {
        if (!value_can_be(w, level, value)) continue;
        set_value_at(w, level, value);
        return true;
    }
    return false;
}

}  // namespace

bool walk_descend(SearchWalk& w) {
    if (w.level >= kDeepestLevel) return false;
    ++w.level;
    // Every high byte that can start a manufacturer leaves a low byte that ends one.
    set_next_value(w, w.level, 0);
    return true;
}

bool walk_next(SearchWalk& w, int stop_level, const std::function<void(int level)>& closed) {
    for (;;) {
        // Below a probe sent again only its own branch is walked.
        if (stop_level >= 0 && w.level == stop_level) return false;
        if (set_next_value(w, w.level, value_at(w, w.level) + 1)) return true;
        closed(w.level);
        if (w.level == 0) return false;
        --w.level;
    }
}

ProbeClass classify_probe(AnswerKind answer, bool confirmed, bool letters, int bytes) {
    if (answer == no_answer) return ProbeClass::silent;
    if (confirmed) return letters ? ProbeClass::device : ProbeClass::not_a_device;
    // A mangled answer to the selection, or answers to the read that never check: more than
    // one device. An acknowledged selection whose read stays silent is one device.
    return answer != acknowledged || bytes > 0 ? ProbeClass::collided : ProbeClass::unread;
}

bool manufacturer_is_letters(uint16_t code) {
    if (code & 0x8000) return false;
    for (int shift : {10, 5, 0}) {
        int letter = (code >> shift) & 0x1F;
        if (letter < 1 || letter > 26) return false;
    }
    return true;
}

bool answer_has_manufacturer(const LinkContext& link) {
    return link.rx_length > 12 && manufacturer_is_letters(static_cast<uint16_t>(link.rx[12] << 8 | link.rx[11]));
}

// The probe with every position a wildcard, sent again while silent as the widest probes are.
bool ask_whole_bus(SearchPosition& p, LinkContext& link, uint8_t mask_out[kSearchMaskBytes]) {
    ++p.repeats.probes;
    std::memset(p.walk.mask, kByteWildcard, kSearchMaskBytes);
    std::memcpy(mask_out, p.walk.mask, kSearchMaskBytes);
    log_hex(p.walk.mask, kSearchMaskBytes);
    build_select_secondary(link, nullptr, p.walk.mask);
    return ask_repeating(link, p.repeats, p.repeats.repeats_for(true)) != no_answer;
}

// The walk's first probe. Once it is answered every device lies below it, so a first level
// that draws no answer at all has lost one. Silent, the walk still goes over the first level:
// its answer may be the one lost. Asked a few times more (an answered probe costs little), a
// silence among its answers shows a lossy line before any branch depends on it.
bool probe_whole_bus(SearchPosition& p, LinkContext& link, uint8_t mask_out[kSearchMaskBytes]) {
    const bool answered = ask_whole_bus(p, link, mask_out);
    for (int check = 0; answered && check < kLineChecks && !p.repeats.repeating() && link.fault == LineFault::none;
         ++check) {
        transact(link);
        p.repeats.note_link(link);
        if (classify_answer(link) == no_answer) p.repeats.told(ProbeEvent::silent_where_answered);
    }
    clear_answer(link);  // no device is read under it
    p.walk.level = 0;
    p.whole_bus_silent = !answered;
    if (answered) open_branch(p, 0);
    set_value_at(p.walk, 0, 0);
    return true;
}

// A walk that found nothing below a silent first probe asks it once more: answered now, it
// was lost before, and every silent probe gets its look.
bool probe_whole_bus_again(SearchPosition& p, LinkContext& link, uint8_t mask_out[kSearchMaskBytes]) {
    p.ask_whole_bus_again = false;
    const bool answered = ask_whole_bus(p, link, mask_out);
    clear_answer(link);
    if (!answered) return finish(p);
    p.repeats.told(ProbeEvent::answer_below_silence);
    return start_next_again(p) || finish(p);
}

bool search_step(SearchPosition& p, LinkContext& link, uint8_t mask_out[kSearchMaskBytes]) {
    p.several_devices = false;
    if (!p.started) {
        p.started = true;
        debug_line("slave search started\n");
        // Only a walk that repeats once answers get lost needs to know it early.
        if (p.repeats.keeps_silent()) return probe_whole_bus(p, link, mask_out);
        p.walk.level = 0;
        p.walk.digits[0] = 0;
    }
    if (p.ask_whole_bus_again) return probe_whole_bus_again(p, link, mask_out);
    ++p.repeats.probes;
    walk_mask(p.walk);
    std::memcpy(mask_out, p.walk.mask, kSearchMaskBytes);
    log_hex(p.walk.mask, kSearchMaskBytes);

    ProbeOutcome outcome = probe_and_read(p, link);
    if (classify_probe(outcome.answer, false, false, 0) == ProbeClass::silent) {
        if (!outcome.looked_again) keep_silent(p);
        return advance(p);
    }
    // Any device answers the widest probe too: its silence was a lost answer.
    if (p.whole_bus_silent) p.repeats.told(ProbeEvent::answer_below_silence);
    if (!outcome.found && p.walk.level == kDigitLevels - 1) {
        // Under the full number a collision costs a walk over every header byte: one that a
        // disturbed answer made is told apart by asking once more.
        debug_line("SLAVE_SEARCH: collision under the full number, probed once more");
        clear_answer(link);
        sleep_ms(kCollisionPauseMs);
        ProbeOutcome again = probe_and_read(p, link);
        if (again.answer != no_answer) outcome = again;
    }
    const ProbeClass kind =
        classify_probe(outcome.answer, outcome.found, outcome.found && answer_has_manufacturer(link), link.rx_length);
    debug_format("stat = %d     err = %d\n", outcome.answer == acknowledged ? 1 : 2, outcome.found ? 0 : 1);
    if (kind == ProbeClass::not_a_device) {
        debug_format("SLAVE_SEARCH: an answer with manufacturer field %02X%02X is no device\n", link.rx[12], link.rx[11]);
        p.repeats.told(ProbeEvent::no_device_letters);
        clear_answer(link);
        return advance(p);
    }
    if (kind == ProbeClass::device) {
        Text32 secondary;
        Text32 primary;
        format_secondary_address(link.rx, link.rx_length, secondary, primary);
        debug_format("found slave\t%s\t%s\n", secondary.c_str(), primary.c_str());
        p.found.push_back(answer_address(link));
        queue_siblings(p, p.found.back(), p.walk.level);
        return advance(p);
    }

    const bool several = kind == ProbeClass::collided;
    clear_answer(link);
    if (outcome.read_collided) {
        std::array<uint8_t, kSearchMaskBytes> collided;
        std::memcpy(collided.data(), p.walk.mask, kSearchMaskBytes);
        if (std::find(p.collided_pending.begin(), p.collided_pending.end(), collided) == p.collided_pending.end()) {
            p.collided_pending.push_back(collided);
        }
    }
    if (!several && p.walk.level == kDigitLevels - 1 && p.repeats.repeating() && p.repeats.keeps_silent() &&
        !outcome.looked_again) {
        // One device under its full number on a line that loses answers: its read or its
        // confirmation was most likely lost. It is asked again at the end before its header
        // bytes are walked.
        keep_silent(p);
        return advance(p);
    }
    sleep_ms(kCollisionPauseMs);
    if (p.walk.level == kDeepestLevel) {
        // Every position is fixed and still more than one answer (or one that never reads
        // cleanly): this branch is done, the rest of the tree is still walked.
        debug_line("2 Slaves mit gleicher Sekundaeradresse gefunden!!\n");
        p.several_devices = several;
        std::array<uint8_t, kSearchMaskBytes> address;
        std::memcpy(address.data(), p.walk.mask, kSearchMaskBytes);
        if (several) {
            p.found.push_back(address);
            p.duplicated.push_back(address);
        } else {
            p.mute_pending.push_back(address);
        }
        return advance(p);
    }
    if (!within_bounds(p)) return advance(p);
    open_branch(p, p.walk.level + 1);  // opened by the probe that collided
    return walk_descend(p.walk);
}

namespace {

// The address the deepest probe named, as the decoder writes one: several devices answer to it.
void record_duplicate(SearchResult& result, const uint8_t mask[kSearchMaskBytes]) {
    if (result.duplicate_count >= kMaxDuplicates) return;
    if (!manufacturer_is_letters(static_cast<uint16_t>(mask[4] << 8 | mask[5]))) {
        debug_format("SLAVE_SEARCH: answers at manufacturer field %02X%02X are no devices\n", mask[4], mask[5]);
        return;
    }
    static constexpr char kNibbles[] = "0123456789abcdef";
    char digits[9];
    for (int k = 0; k < 4; ++k) {
        digits[2 * k] = kNibbles[mask[k] >> 4];
        digits[2 * k + 1] = kNibbles[mask[k] & 0x0F];
    }
    digits[8] = '\0';
    char letters[4];
    manufacturer_letters(static_cast<uint16_t>(mask[4] << 8 | mask[5]), letters);
    Text32& text = result.duplicates[result.duplicate_count++];
    text.format("%s-%s-%d-%d", digits, letters, mask[6], mask[7]);
    debug_format("SLAVE_SEARCH: several devices answer as %s", text.c_str());
}

// The empty branches the step told join the result, and are cleared from the position.
void record_masks(std::vector<std::array<uint8_t, kSearchMaskBytes>>& masks, int32_t& count, Text32* table) {
    for (const auto& mask : masks) {
        if (count < kMaxDuplicates) table[count] = mask_text(mask.data());
        ++count;
    }
    masks.clear();
}

void record_empty_branches(SearchResult& result, SearchPosition& p) {
    for (const SearchPosition::EmptyBranch& empty : p.empty_out) {
        if (empty.decimal) ++result.empty_decimal_branches;
        if (result.empty_branch_count < kMaxDuplicates) result.empty_branches[result.empty_branch_count] = mask_text(empty.mask);
        ++result.empty_branch_count;
    }
    p.empty_out.clear();
    record_masks(p.mute_out, result.mute_count, result.mute);
    record_masks(p.collided_out, result.collided_count, result.collided);
    result.hex_digits_seen = p.hex_seen ? 1 : 0;
    result.branches_cut = p.branches_cut;
}

}  // namespace

void run_slave_search(CommandBlock& block, ExecutorState& state) {
    debug_line("SLAVE_SEARCH: started");
    state.search = SearchPosition{};
    state.search.walk.hex_digits = block.hex_digits != 0;
    state.search.siblings = block.siblings != 0;
    state.search.repeats.begin(block.retries, block.retries_always != 0, "SLAVE_SEARCH");
    SearchResult& result = state.working.search;
    result = SearchResult{};

    for (;;) {
        uint8_t mask[kSearchMaskBytes];
        result.search_level = state.search.walk.level;
        bool more = search_step(state.search, state.link, mask);
        ++result.probes;
        record_step(result, state.link);
        if (state.search.several_devices) record_duplicate(result, mask);
        record_empty_branches(result, state.search);
        result.search_mask_text = mask_text(mask);
        state.search.repeats.copy_to(result);
        result.sibling_probes = static_cast<int32_t>(state.search.next_sibling);
        result.search_state = kSearchRunning;
        publish_search(block, result);
        if (stop_requested(block.stop)) break;
        if (!more || state.link.fault != LineFault::none) break;
    }
    // A walk cut short still tells what it saw.
    tell_empty_branches(state.search, false);
    record_empty_branches(result, state.search);
    result.search_state = kSearchEnded;
    publish_search(block, result);
    debug_format("SLAVE_SEARCH: %d probes repeated, %d answered only on a repeat\n", result.repeated_probes,
                 result.answered_on_repeat);
    debug_format("SLAVE_SEARCH: repeats %s from probe %d, %d probed again, %d answered, %d on their last try\n",
                 repeat_cause_name(result.repeat_cause), result.repeats_from_probe, result.probed_again,
                 result.answered_again, result.last_try_answers);
    debug_line("SLAVE_SEARCH: finished");
}
