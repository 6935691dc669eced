#pragma once
// When the search and the primary scan send a silent probe again. A clean line needs no
// repeat, and each one costs a whole answer window; so repeats wait for the line to show that
// it loses answers. From that sign on, silent probes are repeated up to `retries` times, and
// every probe that stayed silent is probed again, with its repeats, when the run is done:
// nothing is lost by starting without them, and a lossy line gets more tries where it matters.
#include <cstddef>
#include <vector>

#include "mbus/commands/command_block.h"
#include "mbus/link/transact.h"

// What a probe met, as the search and the scan tell the policy; the policy alone decides which
// of these show a line that loses answers, and so switch the repeats on.
enum class ProbeEvent {
    answered_on_repeat,     // silent first, answered when sent again
    read_passed_on_retry,   // a device's data failed its check, then passed
    no_device_letters,      // a sound answer whose manufacturer field is no three letters
    empty_below_answer,     // answers, yet every narrower probe under them stayed silent
    no_data_after_reset,    // an address answered SND_NKE, then its REQ_UD2 stayed silent
    silent_where_answered,  // a probe answered before went silent
    answer_below_silence,   // an answer under (or to a repeat of) a probe that was silent
    late_bytes,             // bytes waiting on the line before a request: a late answer or noise
};

struct RepeatPolicy {
    int retries = 0;      // the most repeats per probe
    bool always = false;  // repeat from the first probe on, and no look at the end
    RepeatCause cause = RepeatCause::none;
    int from_probe = 0;  // the probe (1 = first) at which the repeats came on
    int probes = 0;      // probes made so far, to date the sign by
    int repeated = 0;    // silent probes sent again
    int answered_on_repeat = 0;
    int looked_again = 0;      // silent probes given one more look at the end
    int answered_again = 0;    // of those, the ones answered
    int last_try_answers = 0;  // of those, answered only on their very last try
    bool loss_seen = false;
    int late_arrivals_seen = 0;  // the link's count at the last look

    void begin(int retries, bool always, const char* who);
    bool repeating() const { return cause != RepeatCause::none; }
    // Told what a probe met. The first sign of a lossy line switches the repeats on; later
    // ones change nothing.
    void told(ProbeEvent event);
    // The link's own signs: bytes it found waiting before a request since the last look.
    void note_link(const LinkContext& link);
    // The line has shown a sign of loss (with or without repeats to switch on), or is said to
    // lose answers.
    bool loss_shown() const { return loss_seen || always; }
    // Whether a silent probe is kept for a look at the end: only where repeats are allowed and
    // not already made for every probe.
    bool keeps_silent() const { return retries > 0 && !always; }
    // How often a silent probe made during the run is sent again; `widest` probes are repeated
    // on a clean line too (a loss there hides the most).
    int repeats_for(bool widest) const { return repeating() || widest ? retries : 0; }
    void copy_to(SearchResult& result) const;

    const char* who = "";  // the debug channel's prefix
};

// The probes that stayed silent, kept by the search and the scan to be looked at again when
// the run is done: each once, and only once the line has shown that it loses answers.
template <class Probe>
class LookAgainQueue {
public:
    // Only where the policy keeps silent probes at all.
    void keep(const RepeatPolicy& policy, const Probe& probe) {
        if (policy.keeps_silent()) kept_.push_back(probe);
    }
    // The next to look at, or nullptr: none left, or the line has lost nothing. The entry
    // stays valid until the next keep.
    const Probe* next(const RepeatPolicy& policy) {
        if (!policy.repeating() || next_ >= kept_.size()) return nullptr;
        return &kept_[next_++];
    }

private:
    std::vector<Probe> kept_;
    size_t next_ = 0;
};

// Sends the request in the link and, while it is silent, again up to `repeats` times; an
// answer on a repeat is a sign of loss. `tries` (if given) gets the number of sends.
AnswerKind ask_repeating(LinkContext& link, RepeatPolicy& policy, int repeats, int* tries = nullptr);

// The look at the end of a kept silent probe, with its repeats: counts it, and its answer.
AnswerKind look_again(LinkContext& link, RepeatPolicy& policy);

// The cause in words for the summaries ("an answer that failed its check").
const char* repeat_cause_text(RepeatCause cause);
// Its one-word name for the JSON line and the debug channel ("failed-frame").
const char* repeat_cause_name(RepeatCause cause);
