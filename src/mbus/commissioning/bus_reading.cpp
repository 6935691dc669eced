#include "mbus/commissioning/bus_reading.h"

#include <cstring>
#include <map>
#include <memory>

#include "mbus/commands/executor_state.h"
#include "mbus/link/transact.h"
#include "platform/clock.h"

namespace {

// A wait for the next pass is cut into slices, so that a stop is seen within one.
constexpr int kWaitSliceMs = 250;

// What a refused answer shows, most telling first. Several devices answering at once and
// noise on the line spoil a frame alike; on a wired bus the first is the usual cause.
struct FaultText {
    Ud2Check check;
    const char* text;
};
constexpr FaultText kFaultTexts[] = {
    {ud2_nothing_received, "no answer"},
    {ud2_header, "collision or noise: no data telegram header"},
    {ud2_too_short, "answer too short for a data header"},
    {ud2_checksum, "collision or noise: checksum wrong"},
    {ud2_length, "collision or noise: length fields disagree"},
    {ud2_end_byte, "collision or noise: end byte missing"},
};

struct Run {
    BusLine& line;
    const BusReadingPlan& plan;
    const BusReadingHooks& hooks;
    std::unique_ptr<ExecutorState> state = std::make_unique<ExecutorState>();
    BusReadingOutcome outcome;
    LineHealth health;  // of the pass that runs
    HealthWatch* watch = nullptr;

    std::string now() const { return plan.wall_now ? plan.wall_now() : std::string(); }
    bool stop() const { return stop_requested(plan.stop); }
};

// A readout by primary address names whoever holds that address now, as after two meters
// were exchanged: another device's records are not this one's, and are handed over as none.
void judge_answer_at_primary(const BusDevice& device, DeviceReading& reading) {
    if (!reading.outcome.valid) return;
    const std::string shown = reading.result->header.secondary_address.c_str();
    if (shown.empty() || shown == device.secondary) return;
    reading.answered_by = shown;
    reading.failure = another_device_text(device.primary, shown);
    reading.outcome = {};
    reading.result = nullptr;
}

// One readout of the device at a rate, into reading; the line's loss, if it was lost.
LineLoss read_at_rate(Run& run, const BusDevice& device, int baud, DeviceReading& reading,
                      std::unique_ptr<CommandBlock>& block) {
    const int done = reading.index - 1;
    reading.baud = baud;
    if (!line_at_rate(run.line, baud)) {
        reading.result = nullptr;
        reading.outcome = {};
        reading.failure = "the line could not be opened at " + std::to_string(baud) + " bit/s";
        return rate_loss(baud, Phase::reading, done, reading.count);
    }
    block = device.primary >= 0 ? line_block(run.line, CommandKind::readout_primary, "", device.primary)
                                : line_block(run.line, CommandKind::readout, device.secondary);
    apply_answer_wait(*block, device.answer_wait_ms);
    if (run.watch) run.watch->device(device.secondary, baud);
    run_command(*block, *run.state);
    if (run.watch) run.watch->device("", baud);
    reading.result = &block->result.readout;
    reading.outcome = block->outcome.readout;
    reading.failure = readout_failure_text(block->result.readout, reading.outcome);
    if (device.primary >= 0) judge_answer_at_primary(device, reading);
    if (!line_lost(block->outcome)) return LineLoss{};
    if (!reading.outcome.valid) reading.failure = "line lost";
    return line_loss(*block, Phase::reading, done, reading.count);
}

bool silent(const DeviceReading& reading) { return reading.result && heard_nothing(*reading.result); }

// One device: its readout handed to the hooks. False when the run must end.
bool read_device(Run& run, const BusDevice& device, DeviceReading& reading, PassEnd& end) {
    const int baud = device.baud > 0 ? device.baud : run.line.baud;
    reading.device = &device;
    reading.baud = baud;
    reading.read_at = run.now();
    if (run.hooks.device_starting) run.hooks.device_starting(run.hooks.context, reading);
    std::unique_ptr<CommandBlock> block;
    LineLoss loss = read_at_rate(run, device, baud, reading, block);
    // An interrupted rate change: the device may have taken the rate sent to it.
    const int pending = device.pending_baud;
    if (!loss && silent(reading) && pending > 0 && pending != baud) {
        std::unique_ptr<CommandBlock> other_block;
        DeviceReading other = reading;
        const LineLoss other_loss = read_at_rate(run, device, pending, other, other_block);
        if (other.outcome.valid || other_loss || !silent(other)) {
            reading = other;
            block = std::move(other_block);
            loss = other_loss;
        } else {
            reading.failure = silent_at_both_rates_text(baud, pending);
        }
    }
    end.line_lost = static_cast<bool>(loss);
    if (loss && reading.outcome.valid) ++loss.after;
    if (loss) run.outcome.line_lost = loss;
    // A reading the caller could not keep is not read, whatever the bus gave.
    const bool taken = !run.hooks.device_read || run.hooks.device_read(run.hooks.context, reading);
    const bool read = reading.outcome.valid && taken;
    ++(read ? end.read : end.failed);
    ++(read ? run.outcome.read : run.outcome.failed);
    if (!taken) run.outcome.hook_failed = true;
    return taken && !end.line_lost;
}

// One pass over every device; false when the run must end.
bool read_pass(Run& run, int pass, int64_t late_ms, bool reopen) {
    ++run.outcome.passes;
    PassStart start{pass, run.now(), late_ms};
    if (reopen && run.line.reopen) {
        run.line.port = run.line.reopen(run.line.context, run.line.port, run.line.baud);
        start.reopened = run.line.port != nullptr;
        start.reopen_failed = !start.reopened;
        if (start.reopened) run.outcome.line_lost = LineLoss{};  // the run's loss is its latest only
    }
    if (run.hooks.pass_started && !run.hooks.pass_started(run.hooks.context, start)) {
        run.outcome.hook_failed = true;
        return false;
    }
    PassEnd end;
    end.pass = pass;
    run.health = LineHealth{};
    end.health = &run.health;
    end.count = static_cast<int>(run.plan.devices.size());
    bool go_on = true;
    const int count = end.count;
    for (int i = 0; i < count && go_on; ++i) {
        if (run.stop()) {
            run.outcome.stopped = true;
            break;
        }
        DeviceReading reading;
        reading.pass = pass;
        reading.index = i + 1;
        reading.count = count;
        go_on = read_device(run, run.plan.devices[static_cast<std::size_t>(i)], reading, end);
    }
    end.ended_at = run.now();
    if (run.hooks.pass_ended && !run.hooks.pass_ended(run.hooks.context, end)) {
        run.outcome.hook_failed = true;
        return false;
    }
    return go_on && !run.outcome.stopped;
}

// Until due on the clock; false when a stop came first.
bool wait_until(Run& run, int64_t due_ms) {
    for (int64_t now = monotonic_ms(); now < due_ms; now = monotonic_ms()) {
        if (run.stop()) return false;
        const int64_t left = due_ms - now;
        sleep_ms(static_cast<int>(left < kWaitSliceMs ? left : kWaitSliceMs));
    }
    return !run.stop();
}

}  // namespace

void choose_addressing(std::vector<BusDevice>& devices) {
    std::map<int, int> holders;
    for (const BusDevice& d : devices) {
        if (d.primary >= 0 && d.primary <= kMaxReadablePrimaryAddress) ++holders[d.primary];
    }
    for (BusDevice& d : devices) {
        if (d.primary < 0 || d.primary > kMaxReadablePrimaryAddress || holders[d.primary] != 1) d.primary = -1;
    }
}

std::vector<BusDevice> bus_devices_of(const Inventory& inventory) {
    std::vector<BusDevice> devices;
    for (const InventoryDevice& d : inventory.devices) {
        // A device whose address change is not verified may be at either address.
        const int primary = d.pending_primary >= 0 ? -1 : d.primary;
        devices.push_back({d.secondary, primary, d.baud, d.note, d.answer_wait_ms, d.pending_baud});
    }
    choose_addressing(devices);
    return devices;
}

BusReadingOutcome read_bus(BusLine& line, const BusReadingPlan& plan, const BusReadingHooks& hooks) {
    Run run{line, plan, hooks, std::make_unique<ExecutorState>(), {}, {}, nullptr};
    HealthWatch watch(run.health);
    run.watch = &watch;
    int64_t started_ms = monotonic_ms();
    int64_t late_ms = 0;
    for (int pass = 1; plan.passes == 0 || pass <= plan.passes; ++pass) {
        if (pass > 1) {
            const int64_t due_ms = started_ms + plan.interval_ms;
            const int64_t now = monotonic_ms();
            late_ms = now > due_ms ? now - due_ms : 0;
            if (late_ms == 0 && !wait_until(run, due_ms)) {
                run.outcome.stopped = true;
                break;
            }
            started_ms = late_ms > 0 ? now : due_ms;
        }
        const bool lost_before = static_cast<bool>(run.outcome.line_lost);
        if (read_pass(run, pass, late_ms, lost_before && plan.reopen_lost_line)) continue;
        // A lost line ends only its pass where the next one may open it again.
        const bool more = plan.passes == 0 || pass < plan.passes;
        if (!plan.reopen_lost_line || !more || !run.outcome.line_lost || run.outcome.stopped ||
            run.outcome.hook_failed) {
            break;
        }
    }
    return run.outcome;
}

std::string another_device_text(int primary, const std::string& shown) {
    return "another device answers at primary " + std::to_string(primary) + " (" + shown + ")";
}

bool heard_nothing(const ReadoutResult& result) { return result.telegram_count == 0 && result.refused.length == 0; }

std::string silent_at_both_rates_text(int listed, int pending) {
    return "no answer at " + std::to_string(listed) + " bit/s nor at " + std::to_string(pending) +
           " bit/s, the rate sent to it";
}

std::string readout_failure_text(const ReadoutResult& result, const ReadoutOutcome& outcome) {
    if (outcome.valid) return "";
    std::string text = outcome.telegrams > 0 ? "data telegram " + std::to_string(outcome.telegrams + 1) + ": " : "";
    auto link = std::make_unique<LinkContext>();
    std::memcpy(link->rx, result.refused.bytes, static_cast<std::size_t>(result.refused.length));
    link->rx_length = result.refused.length;
    if (is_application_error_answer(*link)) {
        TypedHeader header{};
        decode_typed_header(link->rx, link->rx_length, header);
        return text + "application error " + std::to_string(header.error_code) + ": " + header.error_text;
    }
    const Ud2Faults faults = ud2_faults(*link);
    for (const FaultText& f : kFaultTexts) {
        if (faults.has(f.check)) return text + f.text;
    }
    return text + "invalid answer";
}
