// The primary-address scan: every address of a range in turn, SND_NKE, then REQ_UD2 where it
// was answered. It finds devices that a secondary search misses (slow wildcard handling), and
// repeats and reports the same way.
#include "mbus/commands/primary_scan.h"

#include "mbus/commands/executor_state.h"
#include "mbus/commands/repeat_policy.h"
#include "mbus/commands/search.h"
#include "mbus/link/telegrams.h"
#include "mbus/link/transact.h"
#include "platform/debug.h"

static_assert(kMaxUnreadAddresses >= kHighestPrimary - kLowestPrimary + 1, "every address of a scan can be unread");

namespace {

// What one address gave: silence, a device (its RSP_UD in the link), or an answer without a
// device to list.
enum class AtAddress { silent, device, unread };

struct Probe {
    LinkContext& link;
    RepeatPolicy& repeats;
    bool full;  // REQ_UD2 even after a silent SND_NKE
    UnreadReason reason = UnreadReason::no_data;
    Text32 secondary;
};

// A request to an address that has answered: sent again while silent, as retries says.
AnswerKind ask(Probe& p) { return ask_repeating(p.link, p.repeats, p.repeats.retries); }

AtAddress unread(Probe& p, UnreadReason reason) {
    p.reason = reason;
    return AtAddress::unread;
}

// The RSP_UD of the address. An answer that fails the check is asked for once more (a
// disturbed byte); failing again, it is most often two devices answering together.
AtAddress read_data(Probe& p, int address, bool reset_answered) {
    int received = 0;
    for (int failed = 0; failed < 2; ++failed) {
        build_req_ud2(p.link, address, 1);
        if (ask(p) == no_answer) {
            if (!reset_answered) return AtAddress::silent;
            // The address answered SND_NKE: silence now is a lost answer, or a device that
            // sends no data.
            p.repeats.told(ProbeEvent::no_data_after_reset);
            return unread(p, UnreadReason::no_data);
        }
        if (check_ud2(p.link).ok()) {
            if (failed > 0) p.repeats.told(ProbeEvent::read_passed_on_retry);
            if (answer_has_manufacturer(p.link)) return AtAddress::device;
            p.repeats.told(ProbeEvent::no_device_letters);
            debug_format("PRIMARY_SCAN: address %d: an answer with manufacturer field %02X%02X is no device", address,
                         p.link.rx[12], p.link.rx[11]);
            return unread(p, UnreadReason::not_a_device);
        }
        received += p.link.rx_length;
    }
    debug_format("PRIMARY_SCAN: address %d answers with errors (%d bytes), more than one device there?", address,
                 received);
    return unread(p, UnreadReason::garbled);
}

// Two devices at one address may answer together with a frame that passes every check and
// names neither: a hit counts only when its own secondary address is acknowledged. The link
// then no longer holds the RSP_UD, so its address is taken first.
AtAddress confirm(Probe& p, int address) {
    Text32 header_primary;
    format_secondary_address(p.link.rx, p.link.rx_length, p.secondary, header_primary);
    build_select_secondary(p.link, p.secondary.c_str(), nullptr);
    const bool acknowledged = ask(p) == ::acknowledged;
    debug_format("PRIMARY_SCAN: address %d: confirm %s: %s", address, p.secondary.c_str(),
                 acknowledged ? "ok" : "no acknowledgement");
    return acknowledged ? AtAddress::device : unread(p, UnreadReason::unconfirmed);
}

// One address: SND_NKE first, and only where it was answered (or in a full scan) REQ_UD2,
// then the confirmation of what answered. The run's first SND_NKE is repeated on a clean line
// too; again: the look at the end at an address that stayed silent.
AtAddress scan_at(Probe& p, int address, bool again) {
    build_snd_nke(p.link, address);
    // The full scan sends SND_NKE once and asks for data whatever it drew.
    AnswerKind reset = p.full    ? ask_repeating(p.link, p.repeats, 0)
                       : again ? look_again(p.link, p.repeats)
                               : ask_repeating(p.link, p.repeats, p.repeats.repeats_for(p.repeats.probes == 1));
    if (reset == no_answer && !p.full) return AtAddress::silent;
    AtAddress read = read_data(p, address, reset != no_answer);
    return read == AtAddress::device ? confirm(p, address) : read;
}

void record_unread(SearchResult& result, const UnreadAddress& unread) {
    if (result.unread_count < kMaxUnreadAddresses) result.unread[result.unread_count] = unread;
    ++result.unread_count;
}

// An address kept to be asked again at the end: silent, or one whose reply was most likely
// lost (told as unread if the look brings nothing better).
struct Kept {
    int address;
    bool unread;
    UnreadAddress told;
};

}  // namespace

void run_primary_scan(CommandBlock& block, ExecutorState& state) {
    int first = primary_scan_first(block.parameter);
    int last = primary_scan_last(block.parameter);
    const bool full = primary_scan_full(block.parameter);
    if (last > kHighestPrimary) last = kHighestPrimary;
    debug_format("PRIMARY_SCAN: started, addresses %d..%d%s", first, last, full ? ", REQ_UD2 at every address" : "");
    SearchResult& result = state.working.search;
    result = SearchResult{};
    // The full scan makes every exchange it always made.
    RepeatPolicy repeats;
    repeats.begin(block.retries, full || block.retries_always != 0, "PRIMARY_SCAN");
    LookAgainQueue<Kept> kept;  // looked at again at the end, once the repeats came on
    for (int next = first;;) {
        const bool again = next > last;
        int address = next;
        const Kept* looked = nullptr;
        if (!again) {
            ++next;
        } else if ((looked = kept.next(repeats)) != nullptr) {
            address = looked->address;
        } else {
            break;
        }
        result.scan_address = address;
        result.last_secondary_address.clear();
        result.last_primary_address.clear();
        ++result.probes;
        ++repeats.probes;
        Probe probe{state.link, repeats, full, UnreadReason::no_data, {}};
        AtAddress at = scan_at(probe, address, again);
        // A line that failed under the address explains what it lacked: the scan ends and says so.
        if (state.link.fault != LineFault::none) at = AtAddress::silent;
        // On a line that has lost answers, data or a confirmation that never came is most
        // likely lost too: such an address is asked again at the end before it is reported.
        const bool lost_reply = at == AtAddress::unread && repeats.repeating() &&
                                (probe.reason == UnreadReason::no_data || probe.reason == UnreadReason::unconfirmed);
        const UnreadAddress told{address, probe.reason, probe.secondary};
        if ((at == AtAddress::silent || lost_reply) && !again && repeats.keeps_silent()) {
            kept.keep(repeats, Kept{address, lost_reply, told});
            if (lost_reply) at = AtAddress::silent;
        }
        if (at == AtAddress::unread) record_unread(result, told);
        if (at == AtAddress::silent && looked && looked->unread) record_unread(result, looked->told);
        if (at == AtAddress::device) {
            result.last_secondary_address = probe.secondary;
            // The address that reached the device is the one to list and to use again.
            result.last_primary_address.format("%d", address);
            debug_format("PRIMARY_SCAN: found %s   %d", result.last_secondary_address.c_str(), address);
            add_found_device(result);
        }
        repeats.copy_to(result);
        result.search_state = kSearchRunning;
        publish_search(block, result);
        if (stop_requested(block.stop)) break;
        if (state.link.fault != LineFault::none) {
            // Each address left would cost its full wait on a line that carries nothing.
            debug_format("PRIMARY_SCAN: the line is unusable, scan ended at address %d", address);
            break;
        }
    }
    debug_format("PRIMARY_SCAN: repeats %s from probe %d, %d probed again, %d answered, %d on their last try",
                 repeat_cause_name(repeats.cause), repeats.from_probe, repeats.looked_again, repeats.answered_again,
                 repeats.last_try_answers);
    result.search_state = kSearchEnded;
    publish_search(block, result);
    debug_line("PRIMARY_SCAN: finished");
}
