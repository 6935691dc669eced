#include "cli/read_bus_command.h"
#include "cli/cli_command.h"

#include <cstdio>
#include <iostream>
#include <memory>

#include "cli/commissioning_cli.h"
#include "cli/interrupt.h"
#include "cli/mqtt_output.h"
#include "cli/read_command.h"
#include "cli/setting_command.h"
#include "cli/store_support.h"
#include "mbus/commands/readout_export.h"
#include "mbus/commissioning/survey.h"
#include "store/inventory_file.h"
#include "platform/console.h"
#include "platform/text.h"
#ifdef TARVO_HAVE_SQLITE
#include "store/reading_store.h"
#endif

namespace {

constexpr int64_t kSecondMs = 1000;
// How long the end of a run waits for the broker to take the last readings.
constexpr int kPublishWaitMs = 10000;

std::string seconds_text(int64_t ms) { return std::to_string((ms + kSecondMs / 2) / kSecondMs) + " s"; }

// Where the readings go, and what went wrong with them; the hooks of the run.
struct Sink {
    const ReadBusOptions& options;
    const std::string& port_name;
    std::ostream& out;
    std::ostream& err;
    bool progress;
    bool progress_shown = false;
    std::unique_ptr<ReadoutResult> nothing_read = std::make_unique<ReadoutResult>();
    BusPublisher* publisher = nullptr;
    std::string pass_started_at = std::string();
#ifdef TARVO_HAVE_SQLITE
    ReadingStore* store = nullptr;
    int64_t pass_id = 0;
#endif
};

std::string device_name(const DeviceReading& r) { return cp1252_to_utf8(r.device->secondary.c_str()); }

// The progress line goes before anything else is written to the terminal.
void clear_progress(Sink& sink) {
    if (!sink.progress_shown) return;
    sink.err << "\r\033[K" << std::flush;
    sink.progress_shown = false;
}

void on_device_starting(void* context, const DeviceReading& r) {
    Sink& sink = *static_cast<Sink*>(context);
    if (!sink.progress) return;
    sink.err << "\r\033[Kpass " << r.pass << ", device " << r.index << " of " << r.count << ": " << device_name(r)
             << " at " << r.baud << " bit/s" << std::flush;
    sink.progress_shown = true;
}

// "tarvo-cli: pass 2, device 3 of 5 (45712309-QQX-20-4): no answer"
void say_failure(Sink& sink, const DeviceReading& r) {
    sink.err << "tarvo-cli: pass " << r.pass << ", device " << r.index << " of " << r.count << " ("
             << device_name(r) << "): " << r.failure << '\n'
             << std::flush;
}

void print_text_line(Sink& sink, const DeviceReading& r) {
    const std::string address =
        r.device->primary >= 0 ? "primary " + std::to_string(r.device->primary) : std::string("selected");
    char start[96];
    std::snprintf(start, sizeof start, "%-20s  %-11s  %5d bit/s  ", device_name(r).c_str(), address.c_str(), r.baud);
    sink.out << start;
    if (r.outcome.valid) {
        sink.out << r.outcome.rows << (r.outcome.rows == 1 ? " record" : " records") << '\n';
    } else {
        sink.out << r.failure << '\n';
    }
}

void print_json_reading(Sink& sink, const DeviceReading& r, const ReadoutResult& result) {
    ReadInfo info{r.read_at, sink.port_name, r.baud, device_name(r)};
    nlohmann::ordered_json doc = read_document(result, r.outcome, info);
    doc["primary"] = r.device->primary >= 0 ? nlohmann::ordered_json(r.device->primary) : nlohmann::ordered_json();
    doc["pass"] = r.pass;
    doc["outcome"]["error"] = r.failure.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(r.failure);
    doc["note"] = r.device->note;
    print_json_line(sink.out, doc);
}

// A readout that failed ends in a row of its own with the outcome and no value, so that a
// meter that stops answering leaves a visible gap, not just no rows.
void print_csv_rows(Sink& sink, const DeviceReading& r, const ReadoutResult& result) {
    const int kept = result.telegram_count < kMaxTelegrams ? result.telegram_count : kMaxTelegrams;
    const std::string outcome = r.outcome.valid ? "ok" : r.failure;
    for (int k = 0; k < kept; ++k) {
        write_typed_csv(sink.out, result.telegrams[k].bytes, result.telegrams[k].length, k + 1, r.read_at, outcome);
    }
    if (r.outcome.valid) return;
    sink.out << csv_field(r.read_at) << ',' << csv_field(device_name(r)) << std::string(export_fields().size() - 1, ',')
             << ',' << csv_field(outcome) << "\r\n";
    say_failure(sink, r);
}

bool store_reading(Sink& sink, const DeviceReading& r, const ReadoutResult& result) {
#ifdef TARVO_HAVE_SQLITE
    StoredReadout row;
    row.pass = sink.pass_id;
    row.secondary = device_name(r);
    row.primary = r.device->primary;
    row.baud = r.baud;
    row.read_at = r.read_at;
    row.outcome = r.outcome.valid ? "ok" : r.failure;
    row.note = r.device->note;
    std::string error;
    if (!store_add_readout(*sink.store, row, &result, error)) {
        sink.err << "tarvo-cli: cannot write the readout of " << row.secondary << " to " << sink.options.sqlite << ": "
                 << error << "; stopping\n";
        return false;
    }
#else
    (void)result;
#endif
    if (!r.outcome.valid) say_failure(sink, r);
    return true;
}

bool on_device(void* context, const DeviceReading& r) {
    Sink& sink = *static_cast<Sink*>(context);
    clear_progress(sink);
    const ReadoutResult& result = r.result ? *r.result : *sink.nothing_read;
    bool ok = true;
    switch (sink.options.output) {
        case BusOutput::text: print_text_line(sink, r); break;
        case BusOutput::json_lines: print_json_reading(sink, r, result); break;
        case BusOutput::csv: print_csv_rows(sink, r, result); break;
        case BusOutput::sqlite: ok = store_reading(sink, r, result); break;
    }
    if (sink.publisher) bus_publisher_readout(*sink.publisher, sink.port_name, r);
    sink.out.flush();
    if (!sink.out) {
        // A full disk or a closed reader: the readings would be lost without a word.
        sink.err << "tarvo-cli: the readings cannot be written to the output (disk full, or its reader gone); "
                    "stopping\n";
        return false;
    }
    return ok;
}

bool on_pass_start(void* context, const PassStart& pass) {
    Sink& sink = *static_cast<Sink*>(context);
    clear_progress(sink);
    sink.pass_started_at = pass.started_at;
    if (pass.reopened) sink.err << "tarvo-cli: pass " << pass.pass << ": the line lost in the pass before is open again\n";
    if (pass.reopen_failed) {
        sink.err << "tarvo-cli: pass " << pass.pass
                 << ": the line lost in the pass before cannot be opened yet; trying again at the next pass\n";
    }
    if (pass.late_ms > 0) {
        sink.err << "tarvo-cli: pass " << pass.pass - 1 << " took " << seconds_text(pass.late_ms)
                 << " longer than the interval: pass " << pass.pass << " starts at once\n"
                 << std::flush;
    }
#ifdef TARVO_HAVE_SQLITE
    std::string error;
    if (sink.store && !store_begin_pass(*sink.store, pass.started_at, sink.port_name, sink.pass_id, error)) {
        sink.err << "tarvo-cli: cannot write pass " << pass.pass << " to " << sink.options.sqlite << ": " << error
                 << "; stopping\n";
        return false;
    }
#endif
    return true;
}

bool on_pass_end(void* context, const PassEnd& pass) {
    Sink& sink = *static_cast<Sink*>(context);
    clear_progress(sink);
    sink.err << "tarvo-cli: pass " << pass.pass << ": " << pass.read << " of " << pass.count
             << (pass.count == 1 ? " device" : " devices") << " read";
    const int unread = pass.count - pass.read - pass.failed;
    if (unread > 0) sink.err << ", " << unread << " not tried";
    if (pass.line_lost) {
        sink.err << (sink.options.every.empty() || (sink.options.count > 0 && pass.pass >= sink.options.count)
                         ? "; the line was lost, stopping"
                         : "; the line was lost: it is opened again at the next pass");
    }
    sink.err << '\n' << std::flush;
    if (sink.publisher) bus_publisher_pass(*sink.publisher, sink.port_name, sink.pass_started_at, pass);
#ifdef TARVO_HAVE_SQLITE
    std::string error;
    if (sink.store && pass.health && !store_add_health(*sink.store, sink.pass_id, *pass.health, error)) {
        sink.err << "tarvo-cli: cannot write the line's counters of pass " << pass.pass << " to "
                 << sink.options.sqlite << ": " << error << "; stopping\n";
        return false;
    }
    if (sink.store && !store_end_pass(*sink.store, sink.pass_id, pass.ended_at, error)) {
        sink.err << "tarvo-cli: cannot write the end of pass " << pass.pass << " to " << sink.options.sqlite << ": "
                 << error << "; stopping\n";
        return false;
    }
#endif
    return true;
}

// 0, or kExitUsage with the reason on err: checked before the line is opened.
int options_problem(const ReadBusOptions& options, int64_t& interval_ms, std::ostream& err) {
    interval_ms = 0;
    if (!options.every.empty() && !parse_duration(options.every, interval_ms)) {
        err << "tarvo-cli: --every takes a duration of 1s to 7d such as 90s, 15m, 1h30m, not \"" << options.every
            << "\"\n";
        return kExitUsage;
    }
    if (options.output == BusOutput::sqlite && !store_available(err, "--sqlite")) return kExitNotInThisBuild;
    if (!options.mqtt.empty() && !bus_publisher_check(options.mqtt, err)) return kExitUsage;
    return 0;
}

}  // namespace

int read_bus_on(ReadBusRun& run, const ReadBusOptions& options, std::ostream& out, std::ostream& err) {
    BusReadingPlan plan;
    plan.devices = run.devices;
    plan.wall_now = run.wall_now;
    plan.stop = run.stop;
    plan.passes = options.count > 0 ? options.count : options.every.empty() ? 1 : 0;
    plan.reopen_lost_line = !options.every.empty();
    if (int problem = options_problem(options, plan.interval_ms, err)) return problem;
    Sink sink{options, run.port_name, out, err, run.progress};
#ifdef TARVO_HAVE_SQLITE
    if (options.output == BusOutput::sqlite) {
        std::string error;
        sink.store = store_open_for_writing(options.sqlite.c_str(), error);
        if (!sink.store) {
            err << "tarvo-cli: " << options.sqlite << ": " << error << '\n';
            return 1;
        }
    }
#endif
    if (!options.mqtt.empty()) {
        sink.publisher = bus_publisher_open(options.mqtt, err);
        if (!sink.publisher) return 1;
    }
    if (options.output == BusOutput::csv) write_typed_csv_header(out, "read_at", "outcome");
    const BusReadingHooks hooks{on_pass_start, on_device_starting, on_device, on_pass_end, &sink};
    const BusReadingOutcome outcome = read_bus(run.line, plan, hooks);
#ifdef TARVO_HAVE_SQLITE
    store_close(sink.store);
#endif
    out.flush();
    if (outcome.line_lost) err << "tarvo-cli: " << line_loss_text(outcome.line_lost) << "\n";
    const bool all_published = bus_publisher_close(sink.publisher, kPublishWaitMs, err);
    return outcome.every_device_read() && !outcome.stopped && all_published ? 0 : 1;
}

namespace {

// The devices a search at the line's rate finds; false when there are none to read.
bool search_devices(BusLine& line, std::vector<BusDevice>& devices) {
    Control control;
    control.stop = interrupt_stop_token();
    const SurveyResult found = survey_bus(line, {line.baud}, control);
    devices = bus_devices_of(found.inventory);
    std::cerr << "tarvo-cli: the search found " << devices.size() << (devices.size() == 1 ? " device\n" : " devices\n");
    return !devices.empty() && !interrupted();
}

}  // namespace

int run_read_bus(const BusOptions& bus_options, const ReadBusOptions& options) {
    int64_t interval = 0;
    if (options.search == !options.inventory.empty()) {
        std::cerr << "tarvo-cli: give the devices to read: --inventory FILE (as survey --out writes it) or --search\n";
        return kExitUsage;
    }
    if (int problem = options_problem(options, interval, std::cerr)) return problem;
    // The inventory is read whole before anything is sent.
    ReadBusRun run;
    if (!options.search) {
        Inventory inventory;
        InventoryError error;
        if (!read_inventory(options.inventory.c_str(), inventory, error)) {
            note_refused_file();
            std::cerr << "tarvo-cli: " << inventory_error_text(options.inventory.c_str(), error) << '\n';
            return kExitUsage;
        }
        run.devices = bus_devices_of(inventory);
        if (run.devices.empty()) {
            std::cerr << "tarvo-cli: " << options.inventory << " lists no device\n";
            return 1;
        }
    }
    if (options.output == BusOutput::sqlite && !store_can_write(options.sqlite, std::cerr)) return 1;
    OpenBus bus = open_bus(bus_options);
    if (!bus.port) return 1;
    install_interrupt_handler("\ntarvo-cli: stopping when this readout is written (Ctrl-C again quits at once)\n",
                              true);
    run.line = {bus.port, bus.baud, bus.settings, reopen_bus_at, const_cast<BusOptions*>(&bus_options)};
    run.port_name = bus.device;
    run.wall_now = utc_now_iso8601;
    run.stop = interrupt_stop_token();
    run.progress = stderr_is_terminal();
    int status = 1;
    if (!options.search || search_devices(run.line, run.devices)) status = read_bus_on(run, options, std::cout, std::cerr);
    remove_interrupt_handler();
    if (run.line.port) serial_close(run.line.port);
    if (status == 1) note_line_used(bus);
    return interrupted() ? interrupted_exit_status() : status;
}

namespace {

struct ReadBusCommandOptions {
    ReadBusOptions reading;
    bool json_lines = false;
    bool csv = false;
};
ReadBusCommandOptions& read_bus_options() {
    static ReadBusCommandOptions options;
    return options;
}

void add_read_bus_options(CLI::App& command, CliShared& shared) {
    ReadBusCommandOptions& o = read_bus_options();
    auto* inventory =
        command.add_option("--inventory", o.reading.inventory, "read the devices of this bus inventory")->option_text("FILE");
    command.add_flag("--search", o.reading.search, "find the devices with a secondary search first")->excludes(inventory);
    auto* every =
        command.add_option("--every", o.reading.every, "a pass every DURATION, such as 15m, 1h, 90s")->option_text("DURATION");
    command.add_option("--count", o.reading.count, "end after N passes")->check(CLI::PositiveNumber)->needs(every);
    auto* lines = command.add_flag("--json-lines", o.json_lines, "one JSON object a line per device readout");
    auto* csv = command.add_flag("--csv", o.csv, "CSV rows of typed records, each with its read_at")->excludes(lines);
    command.add_option("--sqlite", o.reading.sqlite, "write the readings to the database FILE (made when missing)")
        ->option_text("FILE")
        ->excludes(lines)
        ->excludes(csv);
    command.add_option("--mqtt", o.reading.mqtt, "publish the readings too, to the broker of FILE's [mqtt] section")
        ->option_text("FILE");
    add_bus_options(command, shared.bus);
    add_search_options(command, shared.bus);
}

int run_read_bus_command(CliShared& shared) {
    ReadBusCommandOptions& o = read_bus_options();
    o.reading.output = !o.reading.sqlite.empty() ? BusOutput::sqlite
                       : o.json_lines            ? BusOutput::json_lines
                       : o.csv                   ? BusOutput::csv
                                                 : BusOutput::text;
    return run_read_bus(shared.bus, o.reading);
}

}  // namespace

const CliCommand kReadBusCommand = {"read-bus", "read every device of the bus in turn, once or every so often",
                                    add_read_bus_options, run_read_bus_command, true};
