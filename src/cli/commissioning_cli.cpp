/*
 * Carries a commissioning command from its options to an open line and back. run_on_bus reads the
 * expected inventory and the rate list first, then opens the line, runs the command under the
 * interrupt handler and closes the line. While a command works, the Control made by RunFollower
 * brings progress steps and inventory changes back to that one object, which owns both the
 * progress line and the inventory writer. The other functions check options or word progress,
 * losses and rates as messages.
 */
#include "cli/commissioning_cli.h"

#include <algorithm>
#include <iostream>
#include <sstream>

#include "cli/interrupt.h"
#include "cli/setting_command.h"
#include "platform/console.h"
#include "mbus/commands/parameter_input.h"
#include "mbus/commissioning/survey.h"
#include "mbus/link/baud_rates.h"
#include "platform/file_replace.h"
#include "serial/net_line.h"

bool survey_rates(const std::string& text, int line_rate, std::vector<int>& rates, std::ostream& err) {
    rates.clear();
    if (text == "all") {
        rates.assign(std::begin(kBaudRates), std::end(kBaudRates));
    } else if (text.empty()) {
        rates = default_survey_rates(line_rate);
    } else {
        std::stringstream list(text);
        std::string item;
        // A trailing comma adds no item, so "2400," names one rate, but a doubled comma yields an
        // empty item that goes to the parser like any other.
        while (std::getline(list, item, ',')) {
            int rate = 0;
            if (!parse_baud_rate(item.c_str(), rate)) {
                err << "tarvo-cli: --rates takes rates such as 2400,9600 (300 600 1200 2400 4800 9600 19200 38400) "
                       "or all, not \""
                    << text << "\"\n";
                return false;
            }
            rates.push_back(rate);
        }
    }
    rates = distinct_rates(rates);
    // A text such as "," can pass the empty test above, so the finished list is tested again.
    if (rates.empty()) {
        err << "tarvo-cli: --rates names no rate; give rates such as 2400,9600, or all\n";
        return false;
    }
    // The partition is stable, so the other rates keep their order: 300, 2400, 9600 with a line
    // rate of 2400 becomes 2400, 300, 9600. A line rate that the list does not name is not added.
    std::stable_partition(rates.begin(), rates.end(), [&](int rate) { return rate == line_rate; });
    return true;
}

void fit_rates_to_line(const std::string& port, int line_rate, std::vector<int>& rates, std::ostream& err) {
    if (net_line_kind(port.c_str()) != NetLineKind::raw_tcp) return;
    // The message appears only when the list really changes; a list that already holds just the
    // line's rate passes in silence.
    if (rates.size() != 1 || rates[0] != line_rate) {
        err << "tarvo-cli: " << port << " passes the bytes at the gateway's own rate, which cannot be changed from here: "
            << "searching once, at " << line_rate << " bit/s (give the gateway's rate with --baud)\n";
    }
    rates = {line_rate};
}

// Existence is judged by opening for reading, so a file that is there but cannot be opened counts
// as absent.
bool file_exists(const std::string& file) {
    std::FILE* f = open_file_for_reading(file.c_str());
    if (f) std::fclose(f);
    return f != nullptr;
}

bool output_refused(const CommissioningOptions& options, std::ostream& err) {
    const std::string problem = inventory_output_problem(options.out.c_str());
    // Without --out there is nothing to refuse, whatever the check says of an empty name.
    if (options.out.empty() || problem.empty()) return false;
    note_refused_file();
    err << "tarvo-cli: " << problem << "; nothing was sent\n";
    return true;
}

bool load_inventory(const std::string& file, Inventory& inventory, std::ostream& err) {
    InventoryError error;
    if (read_inventory(file.c_str(), inventory, error)) return true;
    note_refused_file();
    err << "tarvo-cli: " << inventory_error_text(file.c_str(), error) << "\n";
    return false;
}

bool CommissioningLine::open(BusOptions& options) {
    bus = open_bus(options);
    if (!bus.port) return false;
    line.port = bus.port;
    line.baud = bus.baud;
    line.settings = bus.settings;
    line.reopen = reopen_bus_at;
    line.context = &options;
    return true;
}

// Closes the handle the commands work on and clears it, so a second call does nothing. bus.port is
// not cleared and must not be used afterwards.
void CommissioningLine::close() {
    if (line.port) serial_close(line.port);
    line.port = nullptr;
}

RunFollower::RunFollower(std::ostream& err, bool terminal, std::string file)
    : err_(err), terminal_(terminal), inventory_(std::move(file), write_inventory, inventory_writable) {}

Control RunFollower::control() {
    Control c;
    c.progress = on_progress;
    c.stop = interrupt_stop_token();
    c.inventory_changed = on_inventory;
    // The static callbacks find their follower through this pointer, so it must stay in place for
    // as long as the Control is in use.
    c.context = this;
    return c;
}

void RunFollower::clear() {
    // shown_ is set only on a terminal, so output sent to a file never gets the escape sequence
    // that erases the line.
    if (!shown_) return;
    err_ << "\r\033[K" << std::flush;
    shown_ = false;
}

bool RunFollower::write(const Inventory& inventory) {
    // Read before the write, which may itself set the failure: the first failure is reported,
    // later ones only return false.
    const bool failed_before = inventory_.failed();
    if (inventory_.write(inventory)) return true;
    clear();
    if (!failed_before) err_ << "tarvo-cli: " << inventory_.failure() << "\n" << std::flush;
    return false;
}

void RunFollower::on_progress(void* context, const Progress& step) {
    auto* self = static_cast<RunFollower*>(context);
    if (!self->terminal_) return;
    self->err_ << "\r\033[K" << progress_text(step) << std::flush;
    self->shown_ = true;
}

bool RunFollower::on_inventory(void* context, const Inventory& inventory) {
    return static_cast<RunFollower*>(context)->write(inventory);
}

bool RunFollower::prove_writable() {
    if (inventory_.prove()) return true;
    clear();
    err_ << "tarvo-cli: " << inventory_.failure() << "; nothing was changed\n" << std::flush;
    return false;
}

std::string progress_text(const Progress& step) {
    std::ostringstream text;
    const std::string at = " at " + std::to_string(step.baud) + " bit/s";
    switch (step.phase) {
        case Phase::searching:
            text << "rate " << step.step << " of " << step.of << ": searching" << at;
            break;
        case Phase::reading:
            text << "device " << step.step << " of " << step.of << ": reading " << step.secondary << at;
            break;
        case Phase::probing:
            text << "address " << step.address << " (" << step.step << " of " << step.of << "): probing" << at;
            break;
        case Phase::changing:
            text << "device " << step.step << " of " << step.of << ": " << step.secondary;
            // A negative address means none is given, while 0 is printed: "device 3 of 12:
            // <secondary> to primary address 0 at 2400 bit/s".
            if (step.address >= 0) text << " to primary address " << step.address;
            text << at;
            break;
    }
    return text.str();
}

std::string line_loss_text(const LineLoss& loss) {
    // Reading and changing both count devices, so only the other two phases need a word of their
    // own.
    const char* steps = loss.phase == Phase::searching ? "rates" : loss.phase == Phase::probing ? "addresses" : "devices";
    std::string text = "the line was lost after " + std::to_string(loss.after) + " of " + std::to_string(loss.of) + " " +
                       steps + ": " + loss.cause;
    if (!loss.unsure.empty()) text += "; whether " + loss.unsure + " took its change is not known";
    return text;
}

std::string rates_text(const std::vector<int>& rates) {
    std::string text;
    for (std::size_t i = 0; i < rates.size(); ++i) {
        // The last separator is " and ": 300, 2400, 9600 gives "300, 2400 and 9600 bit/s". An
        // empty list leaves only the unit.
        if (i > 0) text += i + 1 == rates.size() ? " and " : ", ";
        text += std::to_string(rates[i]);
    }
    return text + " bit/s";
}

int run_on_bus(BusOptions& bus, const CommissioningOptions& options, CommissioningRun run,
               const char* interrupt_message) {
    Inventory expected;
    if (!options.expect.empty() && !load_inventory(options.expect, expected, std::cerr)) return kExitUsage;
    std::vector<int> rates;
    // This parse only refuses a bad list before the port opens. The result is dropped and the
    // command gets the text, so the line rate passed here affects nothing but the order of a list
    // nobody reads.
    if (!options.rates.empty() && !survey_rates(options.rates, kBaudRates[0], rates, std::cerr)) return kExitUsage;
    CommissioningLine line;
    if (!line.open(bus)) return 1;
    // The caller's options are const, so the device name of the opened line goes into a copy.
    CommissioningOptions with_port = options;
    with_port.port = line.bus.device;
    install_interrupt_handler(interrupt_message);
    int status = run(line.line, with_port, std::cout, std::cerr, stderr_is_terminal());
    remove_interrupt_handler();
    line.close();
    if (status == 1) note_line_used(line.bus);
    return status;
}

bool parse_rate_argument(const std::string& text, int& rate, std::ostream& err) {
    if (parse_baud_rate(text.c_str(), rate)) return true;
    err << "tarvo-cli: the rate must be one of";
    for (int i = 0; i < kBaudRateCount; ++i) err << (i ? ", " : " ") << kBaudRates[i];
    err << " bit/s, not \"" << text << "\"\n";
    return false;
}
