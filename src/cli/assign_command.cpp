// assign and set-baud --all: a plan first, then one device at a time, each change verified by
// a readout, the inventory written after every one.
#include <iostream>

#include "cli/cli_command.h"
#include "cli/commissioning_commands.h"
#include "cli/interrupt.h"
#include "cli/setting_command.h"
#include "platform/console.h"
#include "mbus/commands/device_kind.h"
#include "mbus/commands/parameter_input.h"
#include "mbus/commissioning/assign.h"
#include "mbus/commissioning/rate_change.h"
#include "mbus/commissioning/survey.h"

namespace {

// The inventory to work from: the --expect file, or a survey made now.
bool inventory_for_run(BusLine& line, const CommissioningOptions& options, RunFollower& follower,
                       Inventory& inventory, std::ostream& err) {
    // A given file replaces the survey altogether, so its contents are planned on without asking
    // the bus which devices are there.
    if (!options.expect.empty()) return load_inventory(options.expect, inventory, err);
    std::vector<int> rates;
    if (!survey_rates(options.rates, line.baud, rates, err)) return false;
    fit_rates_to_line(options.port, line.baud, rates, err);
    SurveyResult survey = survey_bus(line, rates, follower.control());
    follower.clear();
    inventory = survey.inventory;
    inventory.port = options.port;
    err << "tarvo-cli: " << (survey.aborted ? "survey aborted, " : "") << inventory.devices.size()
        << (inventory.devices.size() == 1 ? " device" : " devices") << " found at " << rates_text(survey.rates_searched)
        << "\n";
    if (survey.line_lost) err << "tarvo-cli: " << line_loss_text(survey.line_lost) << "\n";
    // A survey cut short still reports its count above, but returns false, so that the callers do
    // not plan on a partial list of devices.
    return !survey.aborted && !survey.line_lost;
}

// Where the inventory goes: --out, else back into the --expect file.
std::string output_file(const CommissioningOptions& options) {
    return options.out.empty() ? options.expect : options.out;
}

// The plan goes to stdout as a result, while the remarks on the run go to stderr.
void print_plan(const char* heading, const AssignPlan& plan, std::ostream& out) {
    out << heading << ": " << plan.changes.size() << (plan.changes.size() == 1 ? " change" : " changes") << "\n";
    for (const PlannedChange& c : plan.changes) {
        out << "  " << c.secondary << " at " << c.baud << " bit/s: " << c.old_primary << " -> " << c.new_primary << "\n";
    }
    // Flushed because the slow bus work comes next: a piped stdout would otherwise hold the plan
    // back until after devices had been changed.
    out << std::flush;
}

// An empty secondary address means that something answered but could not be read as one device.
// Otherwise the device is named, with a remark when the inventory does not list it.
void print_taken(const ProbeResult& probe, const Inventory& inventory, std::ostream& err) {
    for (const TakenAddress& t : probe.taken) {
        err << "tarvo-cli: address " << t.address << " answers at " << t.baud << " bit/s ("
            << (t.secondary.empty() ? std::string("garbled: several devices?")
                : find_inventory_device(inventory, t.secondary) ? t.secondary
                                                                : t.secondary + ", not in the inventory")
            << "): it is not given\n";
    }
}

// The answer here comes from a device the inventory lists under a different primary address, so
// both the address found and the listed one are printed.
void print_own(const ProbeResult& probe, std::ostream& err) {
    for (const OwnAddress& o : probe.own) {
        err << "tarvo-cli: address " << o.found.address << " answers at " << o.found.baud << " bit/s with "
            << o.found.secondary << " itself (the inventory said " << o.listed_primary
            << "): the inventory is corrected, the device is not changed\n";
    }
}

// After a write that failed: the bus holds changes the file may not show.
void print_unrecorded(const std::vector<std::string>& changed, std::ostream& err) {
    err << "tarvo-cli: stopped: the inventory could not be written";
    if (changed.empty()) {
        err << "; nothing was changed\n";
        return;
    }
    err << "; changed so far:";
    for (const std::string& secondary : changed) err << " " << secondary;
    err << "\n";
}

// The outcomes are tested in order: verified, answered with a primary address, no answer. The test
// is >= 0 because 0 is a real primary address: a change 0 -> 5 after which the device still shows
// 0 is reported as showing 0, and only a negative value means silence.
void print_changes(const AssignResult& result, std::ostream& out) {
    for (const ChangeResult& c : result.changes) {
        out << c.change.secondary << ": " << c.change.old_primary << " -> " << c.change.new_primary;
        if (c.verified) {
            out << (c.acknowledgement_lost ? " verified (its acknowledgement was lost)" : " verified") << "\n";
        } else if (c.shown_primary >= 0) {
            out << " NOT verified: the device shows primary address " << c.shown_primary << "\n";
        } else {
            out << " NOT verified: the device does not answer; whether it changed is not known\n";
        }
    }
}

// An interrupt outranks the result, whatever was done before it. A run that did all its work still
// ends with 1 when the follower failed to write the inventory.
int finish(const RunFollower& follower, bool done) {
    if (interrupted()) return kExitInterrupted;
    return done && !follower.write_failed() ? 0 : 1;
}

// Devices no address is planned for, said; true when there are any.
bool print_left_out(const Inventory& inventory, std::ostream& err) {
    bool any = false;
    for (const InventoryDevice& d : inventory.devices) {
        // Only devices the planner can use are passed over in silence; each of the others gets a
        // line with its state and what to do about it.
        if (inventory_device_assignable(d)) continue;
        err << "tarvo-cli: " << d.secondary << " is marked \"" << d.state << "\" in the inventory: "
            << (d.state == kInventoryDuplicate ? "several devices answer as it, it is given no address; "
                                                 "set them apart by primary address"
                                               : "it is given no address; survey again once it is back")
            << "\n";
        any = true;
    }
    return any;
}

// Plan, probe, change; the plan is shown before anything is changed.
int assign_planned(BusLine& line, const CommissioningOptions& options, Inventory& inventory, RunFollower& follower,
                   std::ostream& out, std::ostream& err) {
    AssignPlan plan = plan_assignment(inventory, options.first, options.keep_unique);
    print_plan("plan", plan, out);
    // One device without an address stops the whole run before the bus is probed, even if the
    // other planned changes would fit.
    if (!plan.unplaced.empty()) {
        err << "tarvo-cli: " << plan.unplaced.size() << " devices get no address: too few are free from "
            << options.first << " to " << kMaxPrimaryAddress << "; give a lower --first\n";
        return 1;
    }
    if (plan.changes.empty()) {
        err << "tarvo-cli: nothing to change: every device has its address\n";
        return 0;
    }
    // A dry run ends before the probe, so the plan it shows has not been checked against addresses
    // that already answer on the bus.
    if (options.dry_run) return 0;
    // The file is tried before the first change, because a device changed without a record would
    // leave the inventory wrong.
    if (!follower.prove_writable()) return 1;
    // The probe can revise the plan and correct the inventory in place. That is why the plan is
    // printed again below and its changes and unplaced devices are tested a second time.
    ProbeResult probe = probe_plan(line, inventory, options.first, options.keep_unique, plan, follower.control());
    follower.clear();
    print_taken(probe, inventory, err);
    print_own(probe, err);
    // No change has been sent at this point, so the list is empty and the message says that
    // nothing was changed.
    if (probe.record_failed) print_unrecorded({}, err);
    if (probe.line_lost) err << "tarvo-cli: " << line_loss_text(probe.line_lost) << "\n";
    if (probe.record_failed) return 1;
    if (probe.aborted || probe.line_lost) {
        err << "tarvo-cli: nothing was changed\n";
        return finish(follower, false);
    }
    if (!probe.taken.empty() || !probe.own.empty()) print_plan("plan without the addresses that answer", plan, out);
    // The probe may have removed the last change, for instance when devices turn out to have their
    // addresses already. That is a success unless an inventory write failed or the run was
    // interrupted.
    if (plan.changes.empty()) {
        err << "tarvo-cli: nothing to change: every device has its address\n";
        return finish(follower, true);
    }
    // Addresses taken on the bus can use up the free ones, so a plan that fitted before the probe
    // may not fit after it.
    if (!plan.unplaced.empty()) {
        err << "tarvo-cli: " << plan.unplaced.size() << " devices get no address: nothing was changed\n";
        return 1;
    }
    AssignResult result = run_assignment(line, inventory, plan, follower.control());
    follower.clear();
    print_changes(result, out);
    int verified = 0;
    // Each bool adds 0 or 1. The total printed below is the size of the plan, not of the results,
    // so a run that stops after 3 verified changes out of 10 says 3 of 10.
    for (const ChangeResult& c : result.changes) verified += c.verified;
    if (result.line_lost) err << "tarvo-cli: " << line_loss_text(result.line_lost) << "\n";
    if (result.record_failed) print_unrecorded(result.changed(), err);
    err << "tarvo-cli: " << (result.aborted ? "assignment aborted, " : "") << verified << " of " << plan.changes.size()
        << " changes verified" << "\n";
    return finish(follower, result.all_verified());
}

// A device left out of the plan makes the run fail, since the bus is not what was asked.
int assign_with(BusLine& line, const CommissioningOptions& options, Inventory& inventory, RunFollower& follower,
                std::ostream& out, std::ostream& err) {
    const bool left_out = print_left_out(inventory, err);
    const int status = assign_planned(line, options, inventory, follower, out, err);
    // Only a success is turned into 1; an interrupt or another failure keeps its own status.
    return status == 0 && left_out ? 1 : status;
}

}  // namespace

// Options are refused before the follower is created or the bus is used. The inventory then passes
// through the survey or load, the plan and the changes as one object, which is written at the end.
int assign_on(BusLine& line, const CommissioningOptions& options, std::ostream& out, std::ostream& err, bool terminal) {
    if (output_refused(options, err)) return kExitUsage;
    RunFollower follower(err, terminal, output_file(options));
    Inventory inventory;
    if (!inventory_for_run(line, options, follower, inventory, err)) {
        // A file that cannot be loaded is a usage error. A survey that did not complete ends with
        // the interrupt status or with 1.
        return options.expect.empty() ? finish(follower, false) : kExitUsage;
    }
    int status = assign_with(line, options, inventory, follower, out, err);
    // A file that refused a write is not tried again: its failure was said once.
    if (!options.dry_run && !follower.write_failed() && !follower.write(inventory)) return 1;
    // The status is returned only after the final write, which is attempted after a failed
    // assignment too, so that the corrections and changes made up to then are kept.
    return status;
}

namespace {

// The already case is tested first because nothing was sent to that device. After it, a rate of 0
// means no answer: a change 2400 -> 9600 that left the device at 2400 names 2400, while silence at
// both rates gets the last text.
void print_rate_changes(const SetRateResult& result, std::ostream& out) {
    for (const RateChangeResult& c : result.changes) {
        out << c.secondary << ": " << c.from << " -> " << c.to << " bit/s";
        if (c.already) {
            out << ": already at " << c.to << " bit/s (an earlier run's change), not sent again\n";
        } else if (c.verified) {
            out << (c.acknowledgement_lost ? " verified (its acknowledgement was lost)" : " verified") << "\n";
        } else if (c.shown_rate != 0) {
            out << " NOT verified: the device answers at " << c.shown_rate << " bit/s\n";
        } else {
            out << " NOT verified: the device answers at neither rate\n";
        }
    }
}

// Names every refusing device instead of stopping at the first, and a single one is enough to call
// off the run before any rate is changed.
bool rate_refused(const Inventory& inventory, int rate, std::ostream& err) {
    std::vector<std::string> refusing = devices_refusing_rate(inventory, rate);
    for (const std::string& secondary : refusing) {
        err << "tarvo-cli: " << secondary << " (" << device_kind_name(device_kind(secondary)) << ") does not take "
            << rate << " bit/s; nothing was changed\n";
    }
    return !refusing.empty();
}

}  // namespace

int set_baud_all_on(BusLine& line, const CommissioningOptions& options, std::ostream& out, std::ostream& err,
                    bool terminal) {
    if (output_refused(options, err)) return kExitUsage;
    int rate = 0;
    if (!parse_rate_argument(options.rate, rate, err)) return kExitUsage;
    RunFollower follower(err, terminal, output_file(options));
    Inventory inventory;
    if (!inventory_for_run(line, options, follower, inventory, err)) {
        return options.expect.empty() ? finish(follower, false) : kExitUsage;
    }
    if (rate_refused(inventory, rate, err)) return kExitUsage;
    out << "plan:\n";
    for (const InventoryDevice& d : inventory.devices) {
        if (d.baud != rate) out << "  " << d.secondary << ": " << d.baud << " -> " << rate << " bit/s\n";
    }
    out << std::flush;
    // The dry run returns before the final write, so it leaves the inventory file as it was.
    if (options.dry_run) return 0;
    if (!follower.prove_writable()) return 1;
    int planned = 0;
    // Counted before set_rate_all, which updates the rates in this inventory; afterwards the
    // devices already changed would no longer differ from the target.
    for (const InventoryDevice& d : inventory.devices) planned += d.baud != rate;
    SetRateResult result = set_rate_all(line, inventory, rate, follower.control());
    follower.clear();
    print_rate_changes(result, out);
    if (result.line_lost) err << "tarvo-cli: " << line_loss_text(result.line_lost) << "\n";
    if (result.record_failed) {
        std::vector<std::string> changed;
        for (const RateChangeResult& c : result.changes) changed.push_back(c.secondary);
        // A device the line loss left unsure is named as well, since its rate may no longer be the
        // recorded one.
        if (!result.line_lost.unsure.empty()) changed.push_back(result.line_lost.unsure);
        print_unrecorded(changed, err);
    }
    int verified = 0;
    for (const RateChangeResult& c : result.changes) verified += c.verified;
    err << "tarvo-cli: " << (result.aborted ? "rate change aborted, " : "") << verified << " of " << planned
        << " changes verified\n";
    // A run that stops halfway can leave devices at different rates, so the rate of each is listed
    // for whoever has to reach them next.
    if (result.failed() || result.aborted || result.line_lost) {
        err << "tarvo-cli: " << (result.failed() ? "stopped at the change that was not verified" : "stopped")
            << "; the devices are now at:\n";
        for (const InventoryDevice& d : inventory.devices) err << "  " << d.secondary << " " << d.baud << " bit/s\n";
    }
    // Written after a stopped run as well, because the devices changed before the stop answer only
    // at their new rate.
    if (!follower.write_failed() && !follower.write(inventory)) return 1;
    return finish(follower, !result.failed() && !result.aborted && !result.line_lost && !result.record_failed);
}

// Hands assign_on to run_on_bus as the work to do, together with the message for an interrupt
// during changes.
int run_assign(BusOptions& bus, const CommissioningOptions& options) {
    return run_on_bus(bus, options, assign_on, kChangeInterruptMessage);
}

// The rate is parsed here only to refuse a bad one before run_on_bus is entered; set_baud_all_on
// parses it again for its own use.
int run_set_baud_all(BusOptions& bus, const CommissioningOptions& options) {
    int rate = 0;
    if (!parse_rate_argument(options.rate, rate, std::cerr)) return kExitUsage;
    return run_on_bus(bus, options, set_baud_all_on, kChangeInterruptMessage);
}

namespace {

// Gives run_assign the signature the command table calls, taking both option sets from the shared
// state.
int run_assign_command(CliShared& shared) { return run_assign(shared.bus, shared.commissioning); }

}  // namespace

const CliCommand kAssignCommand = {"assign", "give every device a unique primary address, each verified",
                                   add_assign_options, run_assign_command, true};
