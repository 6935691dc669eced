// The secondary-address search: a depth-first walk over wildcard selections.
#include "mbus/commands/search.h"

#include <cstring>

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

int value_at(const SearchPosition& p, int level) {
    return level < kDigitLevels ? p.digits[level] : p.mask[level - 4];
}

void set_value_at(SearchPosition& p, int level, int value) {
    if (level < kDigitLevels) {
        p.digits[level] = static_cast<uint8_t>(value);
    } else {
        p.mask[level - 4] = static_cast<uint8_t>(value);
    }
}

// 0xF and 0xFF are the wildcards and are never probed as values; a..e only when asked.
int highest_value_at(const SearchPosition& p, int level) {
    if (level >= kDigitLevels) return 0xFE;
    return p.hex_digits ? 0xE : 9;
}

struct RepeatCauseRow {
    RepeatCause cause;
    const char* name;  // JSON and debug
    const char* text;  // the summaries
};
constexpr RepeatCauseRow kRepeatCauses[] = {
    {RepeatCause::none, "none", "no answer was lost"},
    {RepeatCause::always, "always", "repeats asked for every probe"},
    {RepeatCause::failed_frame, "failed-frame", "an answer that failed its check"},
    {RepeatCause::not_an_answer, "not-an-answer", "bytes that were no answer"},
    {RepeatCause::answered_on_repeat, "answered-on-repeat", "an answer that came only on a repeat"},
    {RepeatCause::empty_branch, "empty-branch", "a probe that drew answers with nothing found below it"},
};

const RepeatCauseRow& cause_row(RepeatCause cause) {
    for (const RepeatCauseRow& row : kRepeatCauses) {
        if (row.cause == cause) return row;
    }
    return kRepeatCauses[0];
}

bool repeating(const SearchPosition& p) { return p.repeat_cause != RepeatCause::none; }

// The first sign of a lossy line: from here on silent probes are repeated.
void note_loss(SearchPosition& p, RepeatCause cause) {
    if (repeating(p) || p.retries == 0) return;
    p.repeat_cause = cause;
    p.repeats_from_probe = p.probes;
    debug_format("SLAVE_SEARCH: repeats on from probe %d: %s\n", p.probes, cause_row(cause).name);
}

// A silent probe made before the repeats were on, kept to be probed again.
void keep_silent(SearchPosition& p) {
    // The first probe had its repeats already.
    if (repeating(p) || p.retries == 0 || p.again_level >= 0 || p.probes == 1) return;
    SearchPosition::Silent silent{p.level, {}, {}};
    std::memcpy(silent.digits, p.digits, sizeof silent.digits);
    std::memcpy(silent.mask, p.mask, sizeof silent.mask);
    p.silent_unrepeated.push_back(silent);
}

// The walk is done: go to the next silent probe to probe again, if the repeats came on.
bool start_next_again(SearchPosition& p) {
    p.again_level = -1;
    if (!repeating(p) || p.next_again >= p.silent_unrepeated.size()) return false;
    const SearchPosition::Silent& silent = p.silent_unrepeated[p.next_again++];
    p.level = silent.level;
    std::memcpy(p.digits, silent.digits, sizeof silent.digits);
    std::memcpy(p.mask, silent.mask, sizeof silent.mask);
    p.again_level = silent.level;
    ++p.probed_again;
    return true;
}

void open_branch(SearchPosition& p, int level) {
    p.branch_open[level] = true;
    p.branch_explained[level] = false;
    p.hits_at_open[level] = p.hits;
    std::memcpy(p.branch_mask[level], p.mask, kSearchMaskBytes);
}

// Every value of the level has been probed. Without a hit below, the innermost such probe is
// reported: the branches around it are empty because it is.
void close_branch(SearchPosition& p, int level) {
    if (!p.branch_open[level]) return;
    p.branch_open[level] = false;
    if (p.hits != p.hits_at_open[level]) return;
    // Some device answered the probe that opened it: a lost answer is the only explanation.
    note_loss(p, RepeatCause::empty_branch);
    if (level > 0) p.branch_explained[level - 1] = true;
    if (p.branch_explained[level]) return;
    p.empty_branch = true;
    std::memcpy(p.empty_mask, p.branch_mask[level], kSearchMaskBytes);
    p.empty_branch_decimal = level < kDigitLevels && !p.hex_digits;
    debug_format("SLAVE_SEARCH: mask %02X %02X %02X %02X %02X %02X %02X %02X answered, no device below it\n",
                 p.empty_mask[0], p.empty_mask[1], p.empty_mask[2], p.empty_mask[3], p.empty_mask[4], p.empty_mask[5],
                 p.empty_mask[6], p.empty_mask[7]);
}

bool finish(const SearchPosition&) {
    debug_line("slave search finished\n");
    return false;
}

// The branch at the current level is done: move to the next value, climbing while a level is
// exhausted. False when the whole tree has been walked.
bool advance(SearchPosition& p) {
    for (;;) {
        // Below a probe sent again only its own branch is walked.
        if (p.again_level >= 0 && p.level == p.again_level) return start_next_again(p) || finish(p);
        int value = value_at(p, p.level);
        if (value < highest_value_at(p, p.level)) {
            set_value_at(p, p.level, value + 1);
            return true;
        }
        if (p.level == 0) return start_next_again(p) || finish(p);
        close_branch(p, p.level);
        --p.level;
    }
}

void clear_answer(LinkContext& link) {
    std::memset(link.rx, 0, sizeof link.rx);
    link.rx_length = 0;
}

// The one device under the mask: read it, once more if its answer fails the check. One that
// passes on the second read was a single answer disturbed on the line.
bool read_selected_device(SearchPosition& p, LinkContext& link) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        build_req_ud2(link, kAddressSelected, 0);
        transact(link);
        if (check_ud2(link).ok()) {
            if (attempt > 0) note_loss(p, RepeatCause::failed_frame);
            return true;
        }
    }
    return false;
}

// The telegram in the link, with its answer; a silent one is sent again up to retries times
// once the line has lost an answer, and always the run's first, widest probe.
AnswerKind probe(SearchPosition& p, LinkContext& link) {
    transact(link);
    AnswerKind answer = classify_answer(link);
    const bool repeats = repeating(p) || p.probes == 1;
    for (int repeat = 0; repeats && answer == no_answer && repeat < p.retries; ++repeat) {
        ++p.repeated_probes;
        transact(link);
        answer = classify_answer(link);
        if (answer != no_answer) {
            ++p.answered_on_repeat;
            note_loss(p, RepeatCause::answered_on_repeat);
        }
    }
    return answer;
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
    bool found;  // one device read, and confirmed where the mask still held a wildcard
};

ProbeOutcome probe_and_read(SearchPosition& p, LinkContext& link) {
    build_select_secondary(link, nullptr, p.mask);
    ProbeOutcome outcome{probe(p, link), false};
    if (outcome.answer == acknowledged) {
        // At the deepest level the mask is the full address and needs no confirmation.
        outcome.found = read_selected_device(p, link) && (p.level == kDeepestLevel || confirm_device(p, link));
    }
    return outcome;
}

}  // namespace

const char* search_repeat_cause_text(RepeatCause cause) { return cause_row(cause).text; }
const char* search_repeat_cause_name(RepeatCause cause) { return cause_row(cause).name; }

bool search_may_be_incomplete(const SearchResult& result) {
    return result.empty_branch_count > 0;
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

bool search_step(SearchPosition& p, LinkContext& link, uint8_t mask_out[kSearchMaskBytes]) {
    p.several_devices = false;
    p.empty_branch = false;
    if (!p.started) {
        p.started = true;
        p.level = 0;
        p.digits[0] = 0;
        if (p.retries_always) {
            p.repeat_cause = RepeatCause::always;
            p.repeats_from_probe = 1;
        }
        debug_line("slave search started\n");
    }
    ++p.probes;
    for (int i = p.level + 1; i < kDigitLevels; ++i) p.digits[i] = kDigitWildcard;
    for (int level = kDigitLevels; level <= kDeepestLevel; ++level) {
        if (level > p.level) p.mask[level - 4] = kByteWildcard;
    }
    for (int k = 0; k < 4; ++k) p.mask[k] = static_cast<uint8_t>(p.digits[2 * k] * 16 + p.digits[2 * k + 1]);
    std::memcpy(mask_out, p.mask, kSearchMaskBytes);
    log_hex(p.mask, kSearchMaskBytes);

    ProbeOutcome outcome = probe_and_read(p, link);
    if (outcome.answer == no_answer) {
        keep_silent(p);
        return advance(p);
    }
    if (!outcome.found && p.level == kDigitLevels - 1) {
        // Under the full number a collision costs a walk over every header byte: one that a
        // disturbed answer made is told apart by asking once more.
        debug_line("SLAVE_SEARCH: collision under the full number, probed once more");
        clear_answer(link);
        sleep_ms(kCollisionPauseMs);
        ProbeOutcome again = probe_and_read(p, link);
        if (again.answer != no_answer) outcome = again;
    }
    const AnswerKind answer = outcome.answer;
    const int error = outcome.found ? 0 : 1;
    debug_format("stat = %d     err = %d\n", answer == acknowledged ? 1 : 2, error);
    if (error == 0 && !answer_has_manufacturer(link)) {
        debug_format("SLAVE_SEARCH: an answer with manufacturer field %02X%02X is no device\n", link.rx[12], link.rx[11]);
        note_loss(p, RepeatCause::not_an_answer);
        clear_answer(link);
        return advance(p);
    }
    if (error == 0) {
        Text32 secondary;
        Text32 primary;
        format_secondary_address(link.rx, link.rx_length, secondary, primary);
        debug_format("found slave\t%s\t%s\n", secondary.c_str(), primary.c_str());
        ++p.hits;
        return advance(p);
    }

    // A mangled answer to the selection, or answers to the read that never check: more than
    // one device. An acknowledged selection whose read stays silent is one device.
    const bool several = answer != acknowledged || link.rx_length > 0;
    clear_answer(link);
    sleep_ms(kCollisionPauseMs);
    if (p.level == kDeepestLevel) {
        // Every position is fixed and still more than one answer (or one that never reads
        // cleanly): this branch is done, the rest of the tree is still walked.
        debug_line("2 Slaves mit gleicher Sekundaeradresse gefunden!!\n");
        p.several_devices = several;
        if (several) ++p.hits;
        return advance(p);
    }
    ++p.level;
    open_branch(p, p.level);
    set_value_at(p, p.level, 0);
    return true;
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

void record_empty_branch(SearchResult& result, const SearchPosition& p) {
    if (p.empty_branch_decimal) ++result.empty_decimal_branches;
    if (result.empty_branch_count < kMaxDuplicates) {
        const uint8_t* m = p.empty_mask;
        result.empty_branches[result.empty_branch_count].format("%02X %02X %02X %02X %02X %02X %02X %02X", m[0], m[1],
                                                                 m[2], m[3], m[4], m[5], m[6], m[7]);
    }
    ++result.empty_branch_count;
}

}  // namespace

void run_slave_search(CommandBlock& block, ExecutorState& state) {
    debug_line("SLAVE_SEARCH: started");
    state.search = SearchPosition{};
    state.search.hex_digits = block.hex_digits != 0;
    state.search.retries = block.retries < 0 ? 0 : block.retries;
    state.search.retries_always = block.retries_always != 0;
    SearchResult& result = state.working.search;
    result = SearchResult{};

    for (;;) {
        uint8_t mask[kSearchMaskBytes];
        result.search_level = state.search.level;
        bool more = search_step(state.search, state.link, mask);
        ++result.probes;
        record_step(result, state.link);
        if (state.search.several_devices) record_duplicate(result, mask);
        if (state.search.empty_branch) record_empty_branch(result, state.search);
        result.search_mask_text.format("%02X %02X %02X %02X %02X %02X %02X %02X", mask[0], mask[1],
                                       mask[2], mask[3], mask[4], mask[5], mask[6], mask[7]);
        result.repeated_probes = state.search.repeated_probes;
        result.answered_on_repeat = state.search.answered_on_repeat;
        result.repeat_cause = state.search.repeat_cause;
        result.repeats_from_probe = state.search.repeats_from_probe;
        result.probed_again = state.search.probed_again;
        result.search_state = kSearchRunning;
        publish_search(block, result);
        // A request made while no search ran ends this one after its first step.
        if (abort_requested.exchange(0) != 0) break;
        if (!more || state.link.fault != LineFault::none) break;
    }
    result.search_state = kSearchEnded;
    publish_search(block, result);
    debug_format("SLAVE_SEARCH: %d probes repeated, %d answered only on a repeat\n", result.repeated_probes,
                 result.answered_on_repeat);
    debug_format("SLAVE_SEARCH: repeats %s from probe %d, %d probed again\n",
                 search_repeat_cause_name(result.repeat_cause), result.repeats_from_probe, result.probed_again);
    debug_line("SLAVE_SEARCH: finished");
}
