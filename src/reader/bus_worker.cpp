/*
 * Reads the devices of one bus in repeated passes on a thread of its own and queues readings and
 * pass reports to the service. run() paces the passes and keeps the line open; read_pass() goes
 * through the devices, read_meter() chooses readouts and rate for one of them, and read_recipe()
 * does the exchanges. What a pass shows about telegram sizes and slow answers is kept per device
 * and shapes the next prediction and the next reads. replace() and retire() only leave a note for
 * the thread, which takes it up between passes or while it waits, so a pass runs on one
 * configuration from start to end.
 */
#include "reader/bus_worker.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "mbus/commissioning/diagnose.h"
#include "mbus/commissioning/health_rules.h"
#include "mbus/link/transact.h"
#include "platform/clock.h"
#include "platform/text.h"
#include "store/inventory_file.h"

namespace {

// Waits are cut into slices, so that a stop or a new config is seen within one.
constexpr int kWaitSliceMs = 250;
// Passes in a row in which a device answers only late before it is given a patient read:
// one late answer may be a stray byte.
constexpr int kLatePassesToLearn = 2;

// For texts only; the unconverted secondary address stays the key of memory_ and of the health
// counters.
std::string device_name(const BusDevice& d) { return cp1252_to_utf8(d.secondary); }

// "15 min", "90 s", "2 h": an interval as the config's unit would say it.
std::string interval_text(int64_t ms) {
    // The largest unit that divides evenly wins, so hours are tried first: 7200000 gives "2 h",
    // 5400000 gives "90 min" and 90000 gives "90 s".
    if (ms % 3600000 == 0) return std::to_string(ms / 3600000) + " h";
    if (ms % 60000 == 0) return std::to_string(ms / 60000) + " min";
    return std::to_string((ms + 500) / 1000) + " s";
}

std::string seconds_text(int64_t ms) {
    // Whole seconds from 10 s on, rounded to the nearest: 12500 gives "13 s". Below that one
    // decimal is kept, so 2340 gives "2.3 s".
    if (ms >= 10000) return std::to_string((ms + 500) / 1000) + " s";
    char text[16];
    std::snprintf(text, sizeof text, "%.1f s", static_cast<double>(ms) / 1000);
    return text;
}

// The one default readout, for a device without a recipe and for the passes between full ones when
// the recipe names nothing for them. It is static because callers keep a reference to it.
const std::vector<RecipeReadout>& plain_readout() {
    static const std::vector<RecipeReadout> kPlain{RecipeReadout{}};
    return kPlain;
}

PlannedReadout planned_of(const RecipeReadout& r) {
    PlannedReadout p;
    // -1 says that nothing is sent before the readout; otherwise it is the CI byte and the data,
    // so 3 data bytes give 4.
    p.before_bytes = r.ci == 0 ? -1 : 1 + static_cast<int>(r.data.size());
    return p;
}

// The readouts' plans as the recipe names them, the sizes of the last ones kept.
void fit(std::vector<PlannedReadout>& plans, const std::vector<RecipeReadout>& readouts) {
    // An equal count keeps the plans with the telegram sizes seen in earlier passes; any other
    // count starts them afresh.
    if (plans.size() == readouts.size()) return;
    plans.clear();
    for (const RecipeReadout& r : readouts) plans.push_back(planned_of(r));
}

// The telegrams of one readout after those of the ones before, as far as the result holds.
void append_readout(ReadoutResult& into, ReadoutOutcome& outcome, const ReadoutResult& from,
                    const ReadoutOutcome& from_outcome) {
    // Each loop is bounded by both sides: by what the source array can hold, whatever its count
    // says, and by the room left in the result.
    for (int k = 0; k < from.telegram_count && k < kMaxTelegrams && into.telegram_count < kMaxTelegrams; ++k) {
        into.telegrams[into.telegram_count++] = from.telegrams[k];
    }
    for (int k = 0; k < from_outcome.rows && k < kMaxRows && outcome.rows < kMaxRows; ++k) {
        into.rows[outcome.rows++] = from.rows[k];
    }
    // A later readout that brought no header must not wipe the one an earlier readout found.
    if (!from.header.secondary_address.empty()) into.header = from.header;
    into.refused = from.refused;
    // Adds the full number, including telegrams that no longer fitted, so it can be greater than
    // the number held in the result.
    outcome.telegrams += from_outcome.telegrams;
    outcome.cut_short = outcome.cut_short || from_outcome.cut_short;
}

}  // namespace

BusWorker::BusWorker(ReaderService& service, ReaderBus bus) : service_(service), bus_(std::move(bus)) {}

// The thread uses the line, so it has to end before the line is closed. Nothing here asks it to
// end: without a stop of the service or a retire() beforehand, join() goes on waiting.
BusWorker::~BusWorker() {
    join();
    close_line();
}

void BusWorker::start() {
    // Set before the thread exists, so that the beat is fresh from the first moment.
    beat_ms_ = monotonic_ms();
    thread_ = std::thread([this] { run(); });
}

void BusWorker::join() {
    if (thread_.joinable()) thread_.join();
}

// Does not touch bus_, which the thread reads without a lock. A second call before the thread has
// taken the first replaces it: the latest configuration wins.
void BusWorker::replace(const ReaderBus& bus) {
    std::lock_guard<std::mutex> hold(pending_lock_);
    pending_ = bus;
    reload_waiting_ = true;
}

// Only a flag: a pass under way goes on to its last device, and the thread ends at its next wait
// or before the next pass.
void BusWorker::retire() { retired_ = true; }

// Runs on the worker's thread between passes; true when a new configuration was taken. memory_ is
// left alone, so devices listed again under the same secondary address keep their plans and budget
// times.
bool BusWorker::take_pending() {
    std::lock_guard<std::mutex> hold(pending_lock_);
    reload_waiting_ = false;
    if (!pending_) return false;
    // Has to be worked out before the move below, which overwrites the old device and rate it
    // compares with.
    const bool new_line = pending_->device != bus_.device || pending_->baud != bus_.baud;
    bus_ = std::move(*pending_);
    pending_.reset();
    if (new_line) close_line();
    return true;
}

// The callback that line_ carries for opening the device at another rate. The old handle is closed
// first and is dead whatever comes of the opening; null is returned, and the failure logged, when
// the device does not open.
SerialHandle BusWorker::reopen(void* context, SerialHandle port, int baud) {
    auto* worker = static_cast<BusWorker*>(context);
    serial_close(port);
    std::string error;
    const ReaderHooks& hooks = worker->service_.hooks();
    SerialHandle reopened = hooks.open_line ? hooks.open_line(hooks.open_context, worker->bus_, baud, error)
                                            : serial_open_device(worker->bus_.device.c_str(), baud).port;
    if (!reopened) worker->service_.log().say(kLogWarning, "bus " + worker->bus_.name + ": cannot open " +
                                                                worker->bus_.device + " at " + std::to_string(baud) +
                                                                " bit/s" + (error.empty() ? "" : ": " + error));
    return reopened;
}

bool BusWorker::open_line() {
    if (line_.port) return true;
    std::string error;
    const ReaderHooks& hooks = service_.hooks();
    SerialHandle port = nullptr;
    if (hooks.open_line) {
        port = hooks.open_line(hooks.open_context, bus_, bus_.baud, error);
    } else {
        const SerialOpenResult opened = serial_open_device(bus_.device.c_str(), bus_.baud);
        port = opened.port;
        if (!port) error = serial_open_failure_text(bus_.device.c_str(), opened);
    }
    if (!port) {
        service_.log().say(kLogError, "bus " + bus_.name + ": cannot open " + bus_.device + ": " + error +
                                          "; trying again in " + seconds_text(retry_ms_));
        return false;
    }
    // line_ holds this as the context of reopen, so the worker must stay at its address while the
    // line is in use.
    line_ = {port, bus_.baud, bus_.settings, reopen, this};
    return true;
}

void BusWorker::close_line() {
    if (line_.port) serial_close(line_.port);
    // A cleared port lets this be called again, as the destructor does after a lost line, and
    // makes open_line() open afresh.
    line_.port = nullptr;
}

// The line open, or the stop: a lost line is tried again after a wait that doubles up to a
// minute, and said each time.
bool BusWorker::wait_for_line() {
    while (!open_line()) {
        if (!wait_until(monotonic_ms() + retry_ms_, false)) return false;
        retry_ms_ = std::min(retry_ms_ * 2, kLongestRetryMs);
        // A new configuration may name another device, so it is taken before the next attempt. The
        // wait itself is not cut short for it.
        take_pending();
    }
    return true;
}

// False means stop or retirement, and the caller has to leave. True means the time has come or,
// with watch_reload, that a configuration is waiting, so such a caller must look at the clock
// again. With 600 ms left it sleeps 250, 250 and 100 ms, renewing the beat each time.
bool BusWorker::wait_until(int64_t due_ms, bool watch_reload) {
    for (int64_t now = monotonic_ms(); now < due_ms; now = monotonic_ms()) {
        beat_ms_ = now;
        if (service_.stop_requested() || retired_) return false;
        if (watch_reload && reload_waiting_) return true;
        const int64_t left = due_ms - now;
        sleep_ms(static_cast<int>(left < kWaitSliceMs ? left : kWaitSliceMs));
    }
    return !service_.stop_requested() && !retired_;
}

// The pass as it would go if it began now, device by device; bus_.recipes runs parallel to
// bus_.devices. It looks devices up with find, so asking for a prediction adds nothing to memory_.
std::vector<PlannedDevice> BusWorker::planned() const {
    std::vector<PlannedDevice> plan;
    const int64_t now = monotonic_ms();
    for (std::size_t i = 0; i < bus_.devices.size(); ++i) {
        const BusDevice& d = bus_.devices[i];
        const ReadingRecipe& recipe = bus_.recipes[i];
        PlannedDevice p;
        p.baud = d.baud > 0 ? d.baud : bus_.baud;
        p.by_primary = d.primary >= 0;
        p.answer_wait_ms = d.answer_wait_ms;
        auto it = memory_.find(d.secondary);
        // The same choice as in read_meter(); a change to one has to be made in the other, or the
        // prediction describes a different pass. With every_ms at 86400000, a full read 3 hours
        // ago means the between readouts now.
        const bool full = !recipe.given() || recipe.every_ms == 0 || it == memory_.end() ||
                          it->second.budget_used_ms < 0 || now - it->second.budget_used_ms >= recipe.every_ms;
        const std::vector<RecipeReadout>& readouts =
            recipe.given() ? (full ? recipe.readouts : (recipe.between.empty() ? plain_readout() : recipe.between))
                           : plain_readout();
        if (it != memory_.end()) p.readouts = full ? it->second.full : it->second.between;
        fit(p.readouts, readouts);
        plan.push_back(std::move(p));
    }
    return plan;
}

int64_t BusWorker::predict() const { return predict_pass_ms(planned(), bus_.settings); }

void BusWorker::say_plan(int64_t predicted) const {
    // A pass exactly as long as the interval still fits and is not warned about.
    if (predicted > bus_.every_ms) {
        service_.log().say(kLogWarning, "bus " + bus_.name + ": a pass takes " + about_text(predicted) +
                                            "; the interval is " + interval_text(bus_.every_ms));
    }
}

// The recipe's readouts at r.baud, into r (emptied first); false when the line was lost under
// them.
bool BusWorker::read_recipe(const BusDevice& device, const std::vector<RecipeReadout>& readouts,
                            std::vector<PlannedReadout>& plans, MeterReading& r, HealthWatch& watch) {
    // The return value speaks of the line alone. A device that was silent or failed a step gives
    // true with outcome.valid false and the reason in r.failure.
    r.result = std::make_unique<ReadoutResult>();
    r.outcome = ReadoutOutcome{};
    r.outcome.valid = true;
    r.failure.clear();
    bool lost = false;
    if (!line_at_rate(line_, r.baud)) {
        r.outcome.valid = false;
        r.failure = "the line could not be opened at " + std::to_string(r.baud) + " bit/s";
        lost = true;
    }
    for (std::size_t k = 0; k < readouts.size() && !lost; ++k) {
        const RecipeReadout& step = readouts[k];
        // The primary address is used only for a step with keep at 0; any other step goes by the
        // secondary address even when the device has a primary one.
        const bool by_primary = device.primary >= 0 && step.keep == 0;
        auto block = by_primary ? line_block(line_, CommandKind::readout_primary, "", device.primary)
                                : line_block(line_, CommandKind::readout, device.secondary, step.keep);
        block->user_data.ci = step.ci;
        block->user_data.length = static_cast<int32_t>(step.data.size());
        std::copy(step.data.begin(), step.data.end(), block->user_data.data);
        apply_answer_wait(*block, device.answer_wait_ms);
        // The watch gets the device's name for the command and an empty one after it;
        // learn_answer_waits() looks the counters up by this name.
        watch.device(device.secondary, r.baud);
        run_command(*block, *state_);
        watch.device("", r.baud);
        const ReadoutResult& got = block->result.readout;
        // Copied, since state_ is used again by the next step.
        const ReadoutOutcome outcome = state_->readout;
        append_readout(*r.result, r.outcome, got, outcome);
        PlannedReadout& plan = plans[k];
        plan.silent = outcome.telegrams == 0 && got.refused.length == 0;
        // Sizes are replaced only when telegrams came, so one silent pass does not lose what the
        // prediction knew of this readout.
        if (outcome.telegrams > 0) {
            plan.telegram_bytes.clear();
            for (int t = 0; t < got.telegram_count && t < kMaxTelegrams; ++t) plan.telegram_bytes.push_back(got.telegrams[t].length);
        }
        const std::string prefix = readouts.size() > 1 ? "readout " + std::to_string(k + 1) + ": " : "";
        // Asked before the outcome is judged, so that a failure caused by the line is reported as
        // such and not as the device's.
        lost = serial_line_lost(line_.port);
        if (!outcome.valid) {
            // The remaining steps are skipped, but the telegrams already appended stay in the
            // result.
            r.outcome.valid = false;
            r.failure = prefix + (lost ? std::string("line lost") : readout_failure_text(got, outcome));
            break;
        }
        if (step.ci != 0 && state_->user_data.answer != acknowledged) {
            // The telegrams may not be the ones the SND_UD was to choose.
            r.outcome.valid = false;
            r.failure = prefix + "the SND_UD before the readout was not acknowledged";
            break;
        }
    }
    return !lost;
}

// One meter by its recipe; false when the line was lost under it.
bool BusWorker::read_meter(int index, PassReport& report, HealthWatch& watch) {
    BusDevice& device = bus_.devices[static_cast<std::size_t>(index)];
    const ReadingRecipe& recipe = bus_.recipes[static_cast<std::size_t>(index)];
    Memory& memory = memory_[device.secondary];
    const int64_t started = monotonic_ms();
    beat_ms_ = started;
    const bool full = !recipe.given() || recipe.every_ms == 0 || memory.budget_used_ms < 0 ||
                      started - memory.budget_used_ms >= recipe.every_ms;
    // Every branch names an existing const list, the recipe's own or the static default, so the
    // reference binds without a copy.
    const std::vector<RecipeReadout>& readouts =
        recipe.given() ? (full ? recipe.readouts : (recipe.between.empty() ? plain_readout() : recipe.between))
                       : plain_readout();
    std::vector<PlannedReadout>& plans = full ? memory.full : memory.between;
    fit(plans, readouts);
    // The budget is spent by the attempt, not by its success: after a failed full read the device
    // gets the between readouts until every_ms has passed.
    if (recipe.given() && recipe.every_ms > 0 && full) memory.budget_used_ms = started;

    ReaderService::Event event;
    event.kind = ReaderService::Event::reading;
    MeterReading& r = event.meter;
    r.bus = bus_.name;
    r.port = bus_.device;
    r.pass = report.pass;
    r.index = index + 1;
    r.count = report.count;
    r.device = device;
    r.baud = device.baud > 0 ? device.baud : bus_.baud;
    r.read_at = service_.now();
    r.budgeted = recipe.given() && recipe.every_ms > 0 && full;
    bool lost = !read_recipe(device, readouts, plans, r, watch);
    // An interrupted rate change: the meter may have taken the rate sent to it. Found there, it
    // is read at that rate from now on, and at its listed one should it go silent again.
    const int pending = device.pending_baud;
    // Only complete silence leads to the second rate; anything heard at the listed one speaks
    // against a changed rate.
    if (!lost && !r.outcome.valid && heard_nothing(*r.result) && pending > 0 && pending != r.baud) {
        const int listed = r.baud;
        r.baud = pending;
        lost = !read_recipe(device, readouts, plans, r, watch);
        if (r.outcome.valid) {
            // The two rates trade places. Listed at 2400 with 9600 pending, a device found at 9600
            // is read there from now on, with 2400 as the rate to try when it falls silent.
            device.baud = pending;
            device.pending_baud = listed;
            // r.device was copied before the rates changed and has to be renewed for the reading
            // to carry them.
            r.device = device;
            service_.log().say(kLogNotice, "bus " + bus_.name + ": " + device_name(device) + " answers at " +
                                               std::to_string(pending) + " bit/s, the rate sent to it, not at " +
                                               std::to_string(listed) + " bit/s: read at " +
                                               std::to_string(pending) + " bit/s from now on");
        } else if (!lost && heard_nothing(*r.result)) {
            r.failure = silent_at_both_rates_text(listed, pending);
        }
    }
    // Exactly one of the two counts goes up for a device that was tried; read_pass() gets the
    // number not tried from the difference.
    ++(r.outcome.valid ? report.read : report.failed);
    if (!r.outcome.valid) {
        service_.log().say(kLogWarning, "bus " + bus_.name + ": pass " + std::to_string(report.pass) + ", device " +
                                            std::to_string(r.index) + " of " + std::to_string(r.count) + " (" +
                                            device_name(device) + "): " + r.failure);
    }
    // r refers into event, so nothing may use it after this move.
    service_.queue(std::move(event));
    return !lost;
}

// A device that answered none of its reads in the pass, while bytes came after them: late
// before the next request (charged to it), or spoiling the next device's exchanges, or, for
// the last, on the line after the pass. With another device answering, its answer, not the
// line, is slow.
void BusWorker::learn_answer_waits(LineHealth& health, HealthWatch& watch) {
    const std::size_t count = bus_.devices.size();
    // Copies taken before any patient read, so that the exchanges of such a read do not sway the
    // verdict on the devices after it.
    std::vector<LineCounters> totals;
    for (const BusDevice& d : bus_.devices) totals.push_back(device_total(health_device(health, d.secondary)));
    auto unanswered = [&](std::size_t i) { return totals[i].attempts > 0 && totals[i].answers == 0; };
    std::vector<bool> late(count, false);
    for (std::size_t i = 0; i < count; ++i) {
        if (!unanswered(i)) continue;
        // If device 3 never answered and device 4 shows a collision, a failed check or garbled
        // bytes, device 3 is taken to have answered into device 4's exchange.
        const bool spoiled_next = i + 1 < count && totals[i + 1].failed_check + totals[i + 1].collision +
                                                           totals[i + 1].garbled > 0;
        late[i] = totals[i].late > 0 || spoiled_next;
    }
    // The last one's late answer has no exchange after it to show in.
    if (count > 0 && unanswered(count - 1) && line_.port) {
        late[count - 1] = listen_for_late_answer(line_) == LateHeard::answer;
        beat_ms_ = monotonic_ms();
    }
    for (std::size_t i = 0; i < count; ++i) {
        BusDevice& device = bus_.devices[i];
        Memory& memory = memory_[device.secondary];
        bool neighbour_answers = false;
        for (std::size_t j = 0; j < count; ++j) neighbour_answers = neighbour_answers || (j != i && totals[j].answers > 0);
        // Counts passes in a row: one pass without a late answer, or without another device
        // answering, sets it back to 0. Late in passes 7 and 8, a device gets its patient read
        // after pass 8.
        memory.late_passes = late[i] && neighbour_answers ? memory.late_passes + 1 : 0;
        if (memory.late_passes < kLatePassesToLearn || service_.stop_requested()) continue;
        memory.late_passes = 0;
        const int baud = device.baud > 0 ? device.baud : bus_.baud;
        read_patiently(line_, device, watch);
        beat_ms_ = monotonic_ms();
        if (serial_line_lost(line_.port)) return;
        // It answered none of the pass's reads: the times are the patient read's alone.
        const AnswerTimes& times = device_total(health_device(health, device.secondary)).times;
        const int wait = learned_answer_wait_ms(times, baud);
        // A wait is only ever lengthened here; a shorter result leaves the device's setting as it
        // is.
        if (wait > device.answer_wait_ms) keep_answer_wait(device, times.max_ms, wait);
    }
}

// The learned wait for the passes to come, and in the bus's inventory for the next start and
// reload: the file is read again so that nothing else in it changes.
void BusWorker::keep_answer_wait(BusDevice& device, int answered_ms, int wait_ms) {
    // Changed in memory first, so the passes to come use the new wait even when the file cannot be
    // written.
    device.answer_wait_ms = wait_ms;
    const std::string said = "bus " + bus_.name + ": " + device_name(device) + " answers after " +
                             std::to_string(answered_ms) + " ms: its answer wait is now " + std::to_string(wait_ms) +
                             " ms";
    std::string error;
    Inventory inventory;
    InventoryError problem;
    // Each failing branch leaves its reason in error and falls through to the warning at the end;
    // only a successful write returns early.
    if (bus_.inventory.empty()) {
        error = "the bus has no inventory file";
    } else if (!read_inventory(bus_.inventory.c_str(), inventory, problem)) {
        error = inventory_error_text(bus_.inventory.c_str(), problem);
    } else if (InventoryDevice* listed = find_inventory_device(inventory, device.secondary); !listed) {
        error = bus_.inventory + " no longer lists it";
    } else {
        listed->answer_wait_ms = wait_ms;
        if (write_inventory(bus_.inventory.c_str(), inventory, error)) {
            service_.log().say(kLogNotice, said + ", written to " + bus_.inventory);
            return;
        }
    }
    service_.log().say(kLogWarning, said + " until the service ends, not written: " + error);
}

void BusWorker::read_pass(int pass, int64_t late_ms) {
    // Taken before the first read, because the readings change the plans it is made from; the log
    // line below sets it against the measured time.
    const int64_t predicted = predict();
    const int64_t started = monotonic_ms();
    PassReport report;
    report.bus = bus_.name;
    report.port = bus_.device;
    report.pass = pass;
    report.started_at = service_.now();
    report.count = static_cast<int>(bus_.devices.size());
    report.late_ms = late_ms;
    report.predicted_ms = predicted;
    ReaderService::Event start;
    start.kind = ReaderService::Event::pass_started;
    start.pass = report;
    service_.queue(std::move(start));
    // Shared, because the report queued at the end of the pass goes on using it after this
    // function has returned.
    auto health = std::make_shared<LineHealth>();
    {
        // The watch ends with this block, before the counters are handed to the report.
        HealthWatch watch(*health);
        for (int i = 0; i < report.count; ++i) {
            // A stop is honoured between devices, not within one; the devices left are logged as
            // not tried.
            if (service_.stop_requested()) break;
            if (!read_meter(i, report, watch)) {
                report.line_lost = true;
                break;
            }
        }
        // After a lost line or a stop the counters cover only part of the bus, too little to judge
        // who answers late.
        if (!report.line_lost && !service_.stop_requested()) learn_answer_waits(*health, watch);
    }
    report.health = std::move(health);
    report.measured_ms = monotonic_ms() - started;
    report.ended_at = service_.now();
    ReaderService::Event end;
    end.kind = ReaderService::Event::pass_ended;
    end.pass = report;
    service_.queue(std::move(end));
    service_.count_pass();
    const int64_t next = predict();
    std::string line = "bus " + bus_.name + ": pass " + std::to_string(pass) + ": " + std::to_string(report.read) +
                       " of " + std::to_string(report.count) + (report.count == 1 ? " device" : " devices") +
                       " read in " + seconds_text(report.measured_ms) + " (predicted " + seconds_text(predicted) +
                       "); the next pass takes " + about_text(next);
    // With 12 devices, 9 read and 1 failed, 2 were not tried.
    const int unread = report.count - report.read - report.failed;
    if (unread > 0) line += "; " + std::to_string(unread) + " not tried";
    service_.log().say(kLogInfo, line);
    if (report.line_lost) {
        // The cause has to be asked for before close_line() gives up the handle. Without a handle,
        // the reopening at another rate had failed.
        const char* cause = line_.port ? serial_line_lost_cause(line_.port) : nullptr;
        service_.log().say(kLogError, "bus " + bus_.name + ": the line " + bus_.device + " is lost (" +
                                          (cause ? cause : "it cannot be opened again") + "); trying again in " +
                                          seconds_text(retry_ms_));
        close_line();
    } else {
        // A pass that kept its line puts the retry wait back to its shortest; until then it goes
        // on doubling from one loss to the next.
        retry_ms_ = kFirstRetryMs;
        say_plan(next);
    }
}

void BusWorker::run() {
    const int64_t first = predict();
    service_.log().say(kLogInfo, "bus " + bus_.name + ": " + std::to_string(bus_.devices.size()) +
                                     (bus_.devices.size() == 1 ? " device" : " devices") + " on " + bus_.device +
                                     " every " + interval_text(bus_.every_ms) + "; a pass takes " + about_text(first));
    say_plan(first);
    int64_t started_ms = 0;
    for (int pass = 1; !service_.stop_requested() && !retired_; ++pass) {
        int64_t late_ms = 0;
        if (pass > 1) {
            // Due one interval after the start of the one before; a late pass starts at once,
            // and the passes it missed are not made up.
            int64_t now = monotonic_ms();
            // wait_until() also returns early for a new configuration, so the due time is worked
            // out again with its interval. Shortened from 15 to 5 minutes when 6 have passed, the
            // next pass is due at once.
            while (now < started_ms + bus_.every_ms) {
                if (!wait_until(started_ms + bus_.every_ms, true)) return;
                if (take_pending()) say_plan(predict());
                now = monotonic_ms();
            }
            const int64_t due = started_ms + bus_.every_ms;
            // Up to one wait slice late counts as on time. With an interval of 60000 and 72000
            // gone since the last start, late_ms is 12000.
            late_ms = now - due > kWaitSliceMs ? now - due : 0;
            // Without an open line the delay came from the retries, not from a long pass, so
            // nothing is said.
            if (late_ms > 0 && line_.port) {
                service_.log().say(kLogWarning, "bus " + bus_.name + ": pass " + std::to_string(pass - 1) + " took " +
                                                    seconds_text(late_ms) + " longer than the interval: pass " +
                                                    std::to_string(pass) + " starts at once");
            }
        }
        // The first pass and a late one skip the loop above, so a waiting configuration is taken
        // here.
        if (take_pending()) say_plan(predict());
        if (!wait_for_line()) return;
        // Taken once the line is open, so time spent waiting for it does not count against the
        // interval.
        started_ms = monotonic_ms();
        read_pass(pass, late_ms);
        if (line_.port) continue;
        // Lost: tried again at once after the wait just said, then as wait_for_line says.
        if (!wait_until(monotonic_ms() + retry_ms_, false)) return;
        // Doubled before the next attempt, since open_line() names this wait in its message if it
        // fails.
        retry_ms_ = std::min(retry_ms_ * 2, kLongestRetryMs);
        if (!wait_for_line()) return;
        service_.log().say(kLogInfo, "bus " + bus_.name + ": the line " + bus_.device + " is open again");
    }
}
