/*
 * Decides when silent requests are sent again, and sends them. ask_repeating sends the request in
 * the link and reports what it meets to the policy; the first sign of loss sets a cause, and a set
 * cause is what switches the repeats on. look_again takes the same path for a probe kept until the
 * end and adds its own counts. begin resets every counter, so it comes before a run.
 */
#include "mbus/commands/repeat_policy.h"

#include "platform/debug.h"

namespace {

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
    {RepeatCause::lost_answer, "lost-answer", "a probe that went silent where answers had come"},
    {RepeatCause::late_answer, "late-answer", "bytes that came after their answer window"},
};

// Every event the policy is told of is a sign of loss, and names the cause the summaries give.
struct ProbeEventRow {
    ProbeEvent event;
    RepeatCause cause;
};
constexpr ProbeEventRow kProbeEvents[] = {
    {ProbeEvent::answered_on_repeat, RepeatCause::answered_on_repeat},
    {ProbeEvent::read_passed_on_retry, RepeatCause::failed_frame},
    {ProbeEvent::no_device_letters, RepeatCause::not_an_answer},
    {ProbeEvent::empty_below_answer, RepeatCause::empty_branch},
    {ProbeEvent::no_data_after_reset, RepeatCause::empty_branch},
    {ProbeEvent::silent_where_answered, RepeatCause::lost_answer},
    {ProbeEvent::answer_below_silence, RepeatCause::lost_answer},
    {ProbeEvent::late_bytes, RepeatCause::late_answer},
};

const RepeatCauseRow& cause_row(RepeatCause cause) {
    for (const RepeatCauseRow& row : kRepeatCauses) {
        if (row.cause == cause) return row;
    }
    // A cause without a row reads as the first one, so the row for none has to stay first.
    return kRepeatCauses[0];
}

}  // namespace

const char* repeat_cause_text(RepeatCause cause) { return cause_row(cause).text; }
const char* repeat_cause_name(RepeatCause cause) { return cause_row(cause).name; }

void RepeatPolicy::begin(int retries_allowed, bool repeat_always, const char* prefix) {
    *this = RepeatPolicy{};
    retries = retries_allowed < 0 ? 0 : retries_allowed;
    always = repeat_always;
    who = prefix;
    // With a cause set from the start, repeating() holds at once and told() cannot replace it.
    if (always) {
        cause = RepeatCause::always;
        from_probe = 1;
    }
}

void RepeatPolicy::told(ProbeEvent event) {
    loss_seen = true;  // every event is a sign of loss
    // The first sign wins: cause and from_probe keep what it set. With no retries allowed nothing
    // is switched on, yet loss_shown() is already true.
    if (repeating() || retries == 0) return;
    RepeatCause sign = RepeatCause::none;
    for (const ProbeEventRow& row : kProbeEvents) {
        if (row.event == event) sign = row.cause;
    }
    if (sign == RepeatCause::none) return;
    cause = sign;
    from_probe = probes;
    debug_format("%s: repeats on from probe %d: %s\n", who, probes, cause_row(sign).name);
}

// Overwrites rather than adds, so it can be called after every step with the running totals.
void RepeatPolicy::copy_to(SearchResult& result) const {
    result.repeated_probes = repeated;
    result.answered_on_repeat = answered_on_repeat;
    result.repeat_cause = cause;
    result.repeats_from_probe = from_probe;
    result.probed_again = looked_again;
    result.answered_again = answered_again;
    result.last_try_answers = last_try_answers;
}

void RepeatPolicy::note_link(const LinkContext& link) {
    // Several late arrivals between two looks make one event.
    if (link.late_arrivals == late_arrivals_seen) return;
    late_arrivals_seen = link.late_arrivals;
    told(ProbeEvent::late_bytes);
}

AnswerKind ask_repeating(LinkContext& link, RepeatPolicy& policy, int repeats, int* tries) {
    transact(link);
    policy.note_link(link);
    AnswerKind answer = classify_answer(link);
    int sent = 1;
    // The limit is fixed on entry, so a sign met here changes only later probes. With repeats = 2,
    // lasting silence ends with sent = 3, an answer on the first repeat with sent = 2. A link
    // fault ends the repeats early.
    for (; answer == no_answer && sent <= repeats && link.fault == LineFault::none; ++sent) {
        ++policy.repeated;
        transact(link);
        policy.note_link(link);
        answer = classify_answer(link);
        if (answer != no_answer) {
            ++policy.answered_on_repeat;
            policy.told(ProbeEvent::answered_on_repeat);
        }
    }
    if (tries) *tries = sent;
    return answer;
}

AnswerKind look_again(LinkContext& link, RepeatPolicy& policy) {
    ++policy.looked_again;
    int tries = 0;
    AnswerKind answer = ask_repeating(link, policy, policy.retries, &tries);
    if (answer != no_answer) {
        ++policy.answered_again;
        // With retries = 2 there are at most three sends, so an answer with tries = 3 came on the
        // last.
        if (tries == policy.retries + 1) ++policy.last_try_answers;
    }
    return answer;
}
