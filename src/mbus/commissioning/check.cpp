/*
 * Judges each inventory device against the live bus by reading it through its secondary address.
 * check_bus makes one entry per expected device, all "not checked", then goes over the rates
 * twice: first each device at its expected rate, then the unheard ones at the others. A stop or a
 * lost line in those passes returns at once with what was judged by then. Only after both passes
 * does the optional search append devices the inventory lacks, so it never changes an earlier
 * verdict.
 */
#include "mbus/commissioning/check.h"

#include <algorithm>

#include "mbus/commissioning/survey.h"

namespace {

struct StatusName {
    CheckStatus status;
    const char* name;
};
constexpr StatusName kStatusNames[] = {
    {CheckStatus::present, "present"},       {CheckStatus::moved, "moved"},
    {CheckStatus::other_rate, "other rate"}, {CheckStatus::missing, "missing"},
    {CheckStatus::unexpected, "unexpected"}, {CheckStatus::not_checked, "not checked"},
};

// After line_lost the result is already closed by read_at_line_rate; after stopped, check_bus
// still has to close it.
enum class Ended { no, stopped, line_lost };

// Devices judged so far: a device unheard at its own rate counts once every rate was tried.
int judged(const CheckResult& result, bool all_rates_tried) {
    int n = 0;
    for (const CheckEntry& e : result.entries) {
        n += e.status != CheckStatus::not_checked && (e.status != CheckStatus::missing || all_rates_tried);
    }
    return n;
}

// The run ends before every rate was tried: a device unheard so far is not known to be missing.
void end_early(CheckResult& result) {
    for (CheckEntry& e : result.entries) {
        if (e.status == CheckStatus::missing) e.status = CheckStatus::not_checked;
    }
}

// The caller gives the cause; the counts are filled in here. With 2 devices present, 1 unheard and
// 2 not reached, the loss reads after 2 of 5, and the unheard one goes back to "not checked".
void end_on_lost_line(CheckResult& result, LineLoss loss) {
    loss.after = judged(result, false);
    loss.of = static_cast<int>(result.entries.size());
    end_early(result);
    result.line_lost = loss;
}

// Reads every unchecked device expected at the line's rate (first pass) or, in later passes,
// every device still unheard, at this other rate.
Ended read_at_line_rate(BusLine& line, CheckResult& result, bool first_pass, const Control& control, int& done) {
    const int of = static_cast<int>(result.entries.size());
    for (CheckEntry& e : result.entries) {
        if (e.status != CheckStatus::not_checked && e.status != CheckStatus::missing) continue;
        bool wanted = first_pass ? e.expected_baud == line.baud
                                 : e.status == CheckStatus::missing && e.expected_baud != line.baud;
        if (!wanted) continue;
        if (stop_requested(control)) return Ended::stopped;
        Progress p;
        p.phase = Phase::reading;
        // Only the first pass advances the step, so the retries at other rates never push it past
        // the number of devices.
        p.step = first_pass ? ++done : done;
        p.of = of;
        p.baud = line.baud;
        p.secondary = e.secondary;
        report(control, p);
        DeviceAnswer answer = read_by_secondary(line, e.secondary, e.answer_wait_ms);
        // A device that answered before the line went is judged first, and the run ends below; one
        // that did not answer gets no verdict.
        if (answer.line_lost && !answer.answered) {
            end_on_lost_line(result, {true, Phase::reading, 0, 0, answer.line_cause, ""});
            return Ended::line_lost;
        }
        if (!answer.answered) {
            e.status = CheckStatus::missing;
            continue;
        }
        e.primary = answer.primary;
        e.baud = line.baud;
        if (!first_pass) {
            e.status = CheckStatus::other_rate;
        } else {
            e.status = answer.primary == e.expected_primary ? CheckStatus::present : CheckStatus::moved;
        }
        if (answer.line_lost) {
            end_on_lost_line(result, {true, Phase::reading, 0, 0, answer.line_cause, ""});
            return Ended::line_lost;
        }
    }
    return Ended::no;
}

void add_unexpected(CheckResult& result, const Inventory& expected, const SurveyResult& survey) {
    for (const InventoryDevice& d : survey.inventory.devices) {
        // Matched by secondary address alone: an expected device found at another rate or primary
        // address is not listed a second time.
        if (find_inventory_device(expected, d.secondary)) continue;
        CheckEntry e;
        e.secondary = d.secondary;
        e.status = CheckStatus::unexpected;
        e.primary = d.primary;
        e.baud = d.baud;
        result.entries.push_back(e);
    }
}

}  // namespace

const char* check_status_name(CheckStatus status) {
    for (const StatusName& s : kStatusNames) {
        if (s.status == status) return s.name;
    }
    return "?";
}

// With an empty inventory, a run that went to its end and found nothing is exact too.
bool CheckResult::exact() const {
    if (aborted || line_lost) return false;
    return std::all_of(entries.begin(), entries.end(),
                       [](const CheckEntry& e) { return e.status == CheckStatus::present; });
}

std::vector<int> inventory_rates(const Inventory& inventory) {
    std::vector<int> rates = inventory.rates;
    // A device whose rate is not among the surveyed ones would otherwise never be asked in the
    // first pass and would stay "not checked".
    for (const InventoryDevice& d : inventory.devices) rates.push_back(d.baud);
    return distinct_rates(rates);
}

CheckResult check_bus(BusLine& line, const Inventory& expected, bool search, const Control& control) {
    CheckResult result;
    for (const InventoryDevice& d : expected.devices) {
        CheckEntry e;
        e.secondary = d.secondary;
        e.expected_primary = d.primary;
        e.expected_baud = d.baud;
        e.answer_wait_ms = d.answer_wait_ms;
        result.entries.push_back(e);
    }
    std::vector<int> rates = inventory_rates(expected);
    // The line's own rate first: one re-open fewer.
    std::stable_partition(rates.begin(), rates.end(), [&](int rate) { return rate == line.baud; });
    int done = 0;
    // Each device at its own rate, then the unheard ones at each other rate.
    for (int pass = 0; pass < 2; ++pass) {
        // A device expected at 2400 but set to 9600, with both rates listed, is silent at 2400 in
        // the first pass and becomes missing; the second pass skips it at 2400 and hears it at
        // 9600: "other rate".
        for (int rate : rates) {
            if (!line_at_rate(line, rate)) {
                end_on_lost_line(result, rate_loss(rate, Phase::reading, 0, 0));
                return result;
            }
            const Ended ended = read_at_line_rate(line, result, pass == 0, control, done);
            if (ended == Ended::stopped) {
                end_early(result);
                result.aborted = true;
            }
            if (ended != Ended::no) return result;
        }
    }
    if (search) {
        SurveyResult survey = survey_bus(line, rates, control);
        add_unexpected(result, expected, survey);
        // Both were still unset here. A search cut short leaves the verdicts as they are but keeps
        // the result from being exact.
        result.aborted = survey.aborted;
        result.line_lost = survey.line_lost;  // after every device was judged: counted in rates
    }
    return result;
}
