// tarvo-cli: the bus commands without windows, for scripts and for looking at telegrams.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "cli/bus_options.h"
#include "cli/command_line.h"
#include "cli/commissioning_commands.h"
#include "cli/decode_command.h"
#include "cli/diagnose_command.h"
#include "cli/hallo_command.h"
#include "cli/health_command.h"
#include "cli/history_command.h"
#include "cli/interrupt.h"
#include "cli/ports_command.h"
#include "cli/meter_write_command.h"
#include "cli/read_bus_command.h"
#include "cli/read_command.h"
#include "cli/search_command.h"
#include "cli/set_address_command.h"
#include "cli/set_baud_command.h"
#include "cli/set_offset_command.h"
#include "cli/set_sensor_command.h"
#include "cli/setting_command.h"
#include "cli/store_support.h"
#include "mbus/commands/primary_scan.h"
#include "platform/console.h"
#include "platform/debug.h"
#include "platform/program.h"

namespace {

// A subcommand on one device with one value; the value may be negative ("-1.2").
struct DeviceValueCommand {
    CLI::App* app = nullptr;
    DeviceArgument device;
    std::string value;
};

// The parser keeps references into command: it must outlive the parse.
void add_device_value_command(CLI::App& app, DeviceValueCommand& command, const char* name, const char* description,
                              const char* value_name, const char* value_help, BusOptions& bus) {
    command.app = app.add_subcommand(name, description);
    add_device_argument(*command.app, command.device, value_name, command.value, value_help);
    add_bus_options(*command.app, bus);
}

// reset, set-time and send: the device, the command's own options, --dry-run, the bus.
struct MeterWriteOptions {
    CLI::App* app = nullptr;
    DeviceArgument device;
    bool dry_run = false;
    std::string subcode;      // reset
    bool now = false;         // set-time
    std::string time, zone;   // set-time
    std::string ci, records;  // send
    bool broadcast = false;   // send
    bool force = false;       // send
    bool (*make)(const MeterWriteOptions& options, MeterWrite& write) = nullptr;
};

bool make_reset(const MeterWriteOptions& o, MeterWrite& write) { return reset_write(o.subcode, write, std::cerr); }
bool make_set_time(const MeterWriteOptions& o, MeterWrite& write) {
    return set_time_write(o.now, o.time, o.zone, write, std::cerr, o.app->get_option("--time")->count() > 0);
}
bool make_send(const MeterWriteOptions& o, MeterWrite& write) {
    return send_write(o.ci, o.records, write, std::cerr, o.force);
}

void add_meter_write_options(MeterWriteOptions& command, BusOptions& bus,
                             bool (*make)(const MeterWriteOptions&, MeterWrite&)) {
    command.make = make;
    add_device_argument(*command.app, command.device);
    command.app->add_flag("--dry-run", command.dry_run, "print the frames in hex and send nothing");
    add_bus_options(*command.app, bus);
}

int run_meter_write_command(const MeterWriteOptions& command, const BusOptions& bus) {
    MeterWrite write;
    DeviceTarget device;
    if (!command.make(command, write)) return kExitUsage;
    // Only send reaches the broadcast addresses, and only when told so.
    const bool found = command.make == make_send
                           ? resolve_send_device(command.device, command.broadcast, device, std::cerr)
                           : resolve_device(command.device, device, std::cerr);
    return found ? run_meter_write(bus, device, write, command.dry_run) : kExitUsage;
}

// read --reset --dry-run: the reset's frames, as reset --dry-run prints them.
int dry_run_read_reset(const DeviceArgument& argument, bool reset, const std::string& subcode) {
    MeterWrite write;
    DeviceTarget device;
    if (!reset) {
        std::cerr << "tarvo-cli: --dry-run goes with --reset: a readout alone writes nothing\n";
        return kExitUsage;
    }
    if (!reset_write(subcode, write, std::cerr) || !resolve_device(argument, device, std::cerr)) return kExitUsage;
    return run_meter_write({}, device, write, true);
}

std::string command_names(const CLI::App& app) {
    std::string names;
    for (const CLI::App* command : app.get_subcommands({})) names += (names.empty() ? "" : " ") + command->get_name();
    return names;
}

// A usage error outside a command shows the usage and the commands; inside one, main adds
// the pointer to the command's help.
int usage_error(const CLI::App& app, const std::string& what) {
    const std::string& name = app.get_name();
    std::fprintf(stderr, "%s: %s\n", name.c_str(), what.c_str());
    if (app.get_subcommands().empty()) {
        std::fprintf(stderr, "Usage: %s COMMAND [OPTIONS]\nCommands: %s\nSee '%s help'.\n", name.c_str(),
                     command_names(app).c_str(), name.c_str());
    }
    return kExitUsage;
}

int run_command_line(CLI::App& app, int argc, char** argv) {
    app.require_subcommand(1);
    app.footer("Bus options (--device, --port, --baud, --timing, --retries, --extra-wait, --log, --debug) may also "
               "come before the command. 'tarvo-cli help COMMAND' shows a command's options.");

    std::string decode_file = "-";
    bool decode_json = false;
    bool decode_json_lines = false;
    bool decode_csv = false;
    bool decode_debug = false;
    CLI::App* decode = app.add_subcommand("decode", "decode RSP_UD telegrams given in hex, one a line");
    decode->add_option("FILE", decode_file, "file of telegrams, - for standard input (the default)");
    auto* decode_json_flag = decode->add_flag("--json", decode_json, "one JSON document of every telegram");
    auto* decode_lines_flag = decode->add_flag("--json-lines", decode_json_lines, "one JSON object a line per telegram")
                                  ->excludes(decode_json_flag);
    decode->add_flag("--csv", decode_csv, "CSV rows of typed records with a header line")
        ->excludes(decode_json_flag)
        ->excludes(decode_lines_flag);
    decode->add_flag("--debug", decode_debug, "write the debug channel to stderr");

    bool ports_json = false;
    CLI::App* ports = app.add_subcommand("ports", "list the ports COM1..COM32 that exist, and whether they are free");
    ports->add_flag("--json", ports_json, "one JSON array");

    BusOptions bus;
    CLI::App* hallo = app.add_subcommand("hallo", "test the connection (SND_NKE to 254)");
    add_bus_options(*hallo, bus);

    bool json_lines = false;
    CLI::App* search = app.add_subcommand("search", "find every device by its secondary address");
    search->add_flag("--json-lines", json_lines, "one JSON object per hit as it is found, then a summary object");
    add_bus_options(*search, bus);
    add_search_options(*search, bus);

    int scan_first = kLowestPrimary;
    int scan_last = kHighestPrimary;
    bool scan_full = false;
    CLI::App* scan = app.add_subcommand("scan-primary", "find devices by primary address (SND_NKE, then REQ_UD2 where it was answered)");
    scan->add_option("--from", scan_first, "first primary address, 0..250 (default 0)")
        ->option_text("N")
        ->check(whole_number_in(kLowestPrimary, kHighestPrimary, "a primary address"));
    scan->add_option("--to", scan_last, "last primary address, 0..250 (default 250)")
        ->option_text("N")
        ->check(whole_number_in(kLowestPrimary, kHighestPrimary, "a primary address"));
    scan->add_flag("--json-lines", json_lines, "one JSON object per hit as it is found, then a summary object");
    scan->add_flag("--full", scan_full, "send REQ_UD2 also where SND_NKE is silent, for devices that answer only that");
    add_bus_options(*scan, bus);

    DeviceArgument read_device;
    bool read_json = false;
    bool read_json_lines = false;
    bool read_csv = false;
    bool read_display = false;
    CLI::App* read = app.add_subcommand("read", "read every data telegram of one device and decode it");
    add_device_argument(*read, read_device);
    bool read_reset_first = false;
    std::string read_subcode;
    read->add_flag("--reset", read_reset_first,
                   "send an application reset (CI 50) in the readout's selection first, so the first telegram comes first");
    read->add_option("--subcode", read_subcode, "the reset's sub-code in hex: telegram type, then telegram number")
        ->option_text("HH");
    bool read_dry_run = false;
    read->add_flag("--dry-run", read_dry_run, "with --reset: print the reset's frames in hex and send nothing");
    auto* json_flag = read->add_flag("--json", read_json, "one JSON document of the run and every telegram");
    auto* lines_flag =
        read->add_flag("--json-lines", read_json_lines, "one JSON object a line per telegram")->excludes(json_flag);
    auto* csv_flag = read->add_flag("--csv", read_csv, "CSV rows of typed records with a header line")
                         ->excludes(json_flag)
                         ->excludes(lines_flag);
    read->add_flag("--display", read_display, "the analysis window's texts of every telegram")
        ->excludes(json_flag)
        ->excludes(lines_flag)
        ->excludes(csv_flag);
    add_bus_options(*read, bus);

    ReadBusOptions bus_reading;
    bool bus_json_lines = false;
    bool bus_csv = false;
    CLI::App* read_bus = app.add_subcommand("read-bus", "read every device of the bus in turn, once or every so often");
    auto* inventory = read_bus->add_option("--inventory", bus_reading.inventory, "read the devices of this bus inventory")
                          ->option_text("FILE");
    read_bus->add_flag("--search", bus_reading.search, "find the devices with a secondary search first")
        ->excludes(inventory);
    auto* every = read_bus->add_option("--every", bus_reading.every, "a pass every DURATION, such as 15m, 1h, 90s")
                      ->option_text("DURATION");
    read_bus->add_option("--count", bus_reading.count, "end after N passes")->check(CLI::PositiveNumber)->needs(every);
    auto* bus_lines_flag = read_bus->add_flag("--json-lines", bus_json_lines, "one JSON object a line per device readout");
    auto* bus_csv_flag =
        read_bus->add_flag("--csv", bus_csv, "CSV rows of typed records, each with its read_at")->excludes(bus_lines_flag);
    read_bus->add_option("--sqlite", bus_reading.sqlite, "write the readings to the database FILE (made when missing)")
        ->option_text("FILE")
        ->excludes(bus_lines_flag)
        ->excludes(bus_csv_flag);
    read_bus->add_option("--mqtt", bus_reading.mqtt, "publish the readings too, to the broker of FILE's [mqtt] section")
        ->option_text("FILE");
    add_bus_options(*read_bus, bus);
    add_search_options(*read_bus, bus);

    HistoryOptions history_options;
    CLI::App* history = app.add_subcommand("history", "show the readings of a database that read-bus wrote");
    history->add_option("FILE", history_options.file, "the database")->required();
    history->add_option("--meter", history_options.meter,
                        "only this meter: its secondary address, or its 8-digit number where that names one meter")
        ->option_text("METER");
    history->add_option("--quantity", history_options.quantity, "only this quantity, such as Volume or Energy")
        ->option_text("NAME");
    history->add_option("--since", history_options.since, "only readings at or after this UTC date or time")
        ->option_text("ISO");
    history->add_flag("--failed", history_options.failed, "only the readouts that failed, with their outcome");
    history->add_flag("--csv", history_options.csv, "CSV rows instead of a table");
    add_bus_options(*history, bus);  // they may come before any command; history uses none

    HealthOptions health_options;
    CLI::App* health = app.add_subcommand("health", "show the line's health that read-bus stored: counters and verdicts");
    health->add_option("FILE", health_options.file, "the database")->required();
    health->add_option("--device", health_options.device, "only this device's verdict (its secondary address)")
        ->option_text("SECONDARY");
    health->add_option("--since", health_options.since, "only passes begun at or after this UTC date or time")
        ->option_text("ISO");
    health->add_flag("--json", health_options.json, "one JSON document of the verdicts and counters");

    DiagnoseCommandOptions diagnose_options;
    CLI::App* diagnose = nullptr;
    add_diagnose_command(app, bus, diagnose_options, diagnose);

    // Values are kept as texts here and checked by the commands, which name the allowed range.
    DeviceValueCommand set_address;
    add_device_value_command(app, set_address, "set-address", "give the device a new primary address", "N",
                             "new primary address, 1..250", bus);
    DeviceValueCommand set_baud;
    add_device_value_command(app, set_baud, "set-baud", "switch the device, or with --all every device, to another bus rate", "RATE",
                             "300 600 1200 2400 4800 9600 19200 38400", bus);
    DeviceValueCommand set_offset;
    add_device_value_command(app, set_offset, "set-offset", "set the temperature converter's offset",
                             "DEGREES", "-6.4..+6.4 degrees Celsius, such as -1.2", bus);
    DeviceValueCommand set_sensor;
    add_device_value_command(app, set_sensor, "set-sensor", "set the temperature converter's sensor type",
                             "CODE|TEXT", "0..11 or the sensor text", bus);
    for (DeviceValueCommand* converter_only : {&set_offset, &set_sensor}) {
        converter_only->app->add_flag("--force", converter_only->device.force,
                                      "send it also to a device that is not the temperature converter");
    }

    MeterWriteOptions reset;
    reset.app = app.add_subcommand("reset", "send the device an application reset (SND_UD CI 50)");
    reset.app->add_option("--subcode", reset.subcode, "the sub-code in hex: telegram type, then telegram number")
        ->option_text("HH");
    add_meter_write_options(reset, bus, make_reset);
    MeterWriteOptions set_time;
    set_time.app = app.add_subcommand("set-time", "set the meter's date and time (SND_UD CI 51, type F), then read it");
    auto* now_flag = set_time.app->add_flag("--now", set_time.now, "the machine's time now (the default)");
    set_time.app->add_option("--time", set_time.time, "this date and time, such as 2027-01-02T10:00 (or with +01:00)")
        ->option_text("ISO-8601")
        ->excludes(now_flag);
    set_time.app->add_option("--zone", set_time.zone, "the meter's zone: local (the default), UTC or +01:00")
        ->option_text("ZONE");
    add_meter_write_options(set_time, bus, make_set_time);
    MeterWriteOptions send;
    send.app = app.add_subcommand("send", "send the device a SND_UD with a CI and records, checked first");
    send.app->add_option("--ci", send.ci, "the CI field in hex: 50, 51 or 55")->option_text("HH")->required();
    send.app->add_option("--records", send.records, "the data records in hex, such as \"04 6D 00 2A 62 31\"")
        ->option_text("HEX");
    send.app->add_flag("--broadcast", send.broadcast, "allow --primary 254 or 255, which reach every device");
    send.app->add_flag("--force", send.force, "send also a primary address or rate change, which set-address and "
                                              "set-baud send and verify");
    add_meter_write_options(send, bus, make_send);
    CommissioningOptions commissioning;
    add_commissioning_commands(app, bus, commissioning, set_baud.app);
    // set-baud --all RATE: the one positional is the rate, and no device is named.
    set_baud.app->callback([&] {
        if (commissioning.all) {
            if (!set_baud.value.empty() || !set_baud.device.primary.empty()) {
                throw CLI::ValidationError("--all", "give the rate alone, no device: set-baud --all RATE");
            }
            commissioning.rate = set_baud.device.secondary;
            return;
        }
        if (commissioning.dry_run) throw CLI::ValidationError("--dry-run", "goes with --all: set-baud --all RATE --dry-run");
        if (!set_baud.device.primary.empty() && set_baud.value.empty()) std::swap(set_baud.value, set_baud.device.secondary);
        if (set_baud.value.empty()) throw CLI::RequiredError("RATE");
    });

    CLI::App* help = app.add_subcommand("help", "show the options of a command, or the commands");
    help->add_option("COMMAND", "the command whose options to show");
    use_tool_help_style(app);

    CommandLine line = arrange_command_line(app, std::vector<std::string>(argv + std::min(argc, 1), argv + argc));
    if (!line.error.empty()) return usage_error(app, line.error);
    std::reverse(line.args.begin(), line.args.end());  // the parser takes them last first
    try {
        app.parse(line.args);
    } catch (const CLI::ParseError& e) {
        if (e.get_exit_code() == 0) return app.exit(e);
        std::vector<CLI::App*> parsed = app.get_subcommands();
        return usage_error(app, parse_error_text(e, parsed.empty() ? nullptr : parsed.front()));
    }

    auto format_of = [](bool json, bool csv, bool lines = false) {
        return json ? DecodeFormat::json : lines ? DecodeFormat::json_lines : csv ? DecodeFormat::csv : DecodeFormat::text;
    };
    if (decode->parsed()) {
        debug_set_enabled(decode_debug);
        if (decode_debug) debug_configure_from_env();
        // Standard input through a buffer of its own: decode reads it in large pieces.
        std::ios::sync_with_stdio(false);
        return run_decode_file(decode_file, std::cout, std::cerr, format_of(decode_json, decode_csv, decode_json_lines), decode_debug);
    }

    if (ports->parsed()) return run_ports(ports_json);
    if (history->parsed()) return run_history(history_options, std::cout, std::cerr);
    if (health->parsed()) return run_health(health_options, std::cout, std::cerr);
    if (!apply_output_options(bus)) return 1;
    auto search_output = json_lines ? SearchOutput::json_lines : SearchOutput::text;
    int status = kExitUsage;
    if (hallo->parsed()) status = run_hallo(bus);
    if (diagnose->parsed()) status = run_diagnose(bus, diagnose_options);
    if (search->parsed()) status = run_search(bus, search_output);
    if (scan->parsed()) status = run_scan_primary(bus, scan_first, scan_last, search_output, scan_full);
    if (read->parsed()) {
        UserData before{};
        if (!read_reset(read_reset_first, read_subcode, before, std::cerr)) return kExitUsage;
        if (read_dry_run) return dry_run_read_reset(read_device, read_reset_first, read_subcode);
        status = run_read(bus, read_device, read_display ? DecodeFormat::display : format_of(read_json, read_csv, read_json_lines), before);
    }
    if (reset.app->parsed()) status = run_meter_write_command(reset, bus);
    if (set_time.app->parsed()) status = run_meter_write_command(set_time, bus);
    if (send.app->parsed()) status = run_meter_write_command(send, bus);
    if (read_bus->parsed()) {
        bus_reading.output = !bus_reading.sqlite.empty() ? BusOutput::sqlite
                             : bus_json_lines             ? BusOutput::json_lines
                             : bus_csv                    ? BusOutput::csv
                                                          : BusOutput::text;
        status = run_read_bus(bus, bus_reading);
    }
    if (set_address.app->parsed()) status = run_set_address(bus, set_address.device, set_address.value);
    if (set_baud.app->parsed()) {
        status = commissioning.all ? run_set_baud_all(bus, commissioning) : run_set_baud(bus, set_baud.device, set_baud.value);
    }
    if (int run = run_commissioning_command(app, bus, commissioning); run >= 0) status = run;
    if (set_offset.app->parsed()) status = run_set_offset(bus, set_offset.device, set_offset.value);
    if (set_sensor.app->parsed()) status = run_set_sensor(bus, set_sensor.device, set_sensor.value);
    return finish_output(status);
}

}  // namespace

int main(int argc, char** argv) {
    use_utf8_console();
    let_writes_fail_past_the_size_limit();
    // One name in every message, whatever the file is called (tarvo-cli.exe on Windows).
    const std::string name = "tarvo-cli";
    CLI::App app{"Tarvostudio command-line tool: M-Bus connection test, search, readout, settings", name};
    app.set_version_flag("--version", version_line(name) + store_version_note(),
                         "print the program's name and version and exit");
    int status = run_command_line(app, argc, argv);
    if (status == kExitNotInThisBuild) return finish_stdout(kExitUsage);
    // A usage error inside a command has said what is wrong; the command's help says what is right.
    std::vector<CLI::App*> parsed = app.get_subcommands();
    if (status == kExitUsage && !parsed.empty() && !refused_file_noted()) {
        std::fprintf(stderr, "%s: see '%s %s --help'\n", name.c_str(), name.c_str(), parsed.front()->get_name().c_str());
    }
    return finish_stdout(status);
}
