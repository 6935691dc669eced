#include "cli/read_command.h"
#include "cli/cli_command.h"
#include "cli/meter_write_command.h"
#include "cli/setting_command.h"

#include <iostream>
#include <memory>

#include "cli/commissioning_cli.h"
#include "cli/interrupt.h"
#include "cli/meter_write_command.h"
#include "cli/setting_command.h"
#include "mbus/link/transact.h"
#include "platform/text.h"
#include "platform/text_parse.h"

namespace {

// Runs the readout block and prints what came; info.secondary names the device in the
// messages (UTF-8).
int read_block(CommandBlock& block, const ReadInfo& info, DecodeFormat format, std::ostream& out,
               std::ostream& err) {
    run_command(block);
    const ReadoutOutcome outcome = block.outcome.readout;
    const UserDataOutcome& reset = block.outcome.user_data;
    const ReadoutResult& result = block.result.readout;
    if (outcome.merged) {
        // Records no device holds are no device's: none is printed.
        const std::string device = info.device();
        err << "tarvo-cli: the answer at " << device << " names " << cp1252_to_utf8(result.header.secondary_address.c_str())
            << ", which does not acknowledge its selection: two or more devices answer at " << device
            << " together (a collision); their records are not shown\n";
        return 1;
    }
    print_readout(result, outcome, format, info, out);
    out.flush();
    if (outcome.cut_short) {
        err << "tarvo-cli: stopped after " << outcome.telegrams << " telegrams (" << outcome.rows
            << " rows): the device announces more\n";
    }
    // The reset is a write as the other commands' are: its frame and its answer are told.
    if (reset.step == UserDataStep::sent) {
        LinkContext frame{};
        build_snd_ud(frame, info.primary >= 0 ? info.primary : kAddressSelected, block.user_data.ci,
                     block.user_data.data, block.user_data.length);
        err << "tarvo-cli: sent the application reset to " << info.device()
            << (info.primary >= 0 ? "" : " in its selection") << ": " << hex_text(frame.tx, frame.tx_length) << "; "
            << (reset.answer == acknowledged ? "acknowledged" : "not acknowledged") << "\n";
    }
    // A reset the meter did not acknowledge may not have chosen what the records show.
    const bool reset_unacknowledged = reset.step == UserDataStep::sent && reset.answer != acknowledged;
    if (reset_unacknowledged) {
        err << "tarvo-cli: " << info.device() << " did not acknowledge the application reset before the readout ("
            << (reset.answer == no_answer ? "no answer" : "other answer") << ")\n";
    }
    const std::string device = info.device();
    if (const char* stopped = line_fault_text(block.outcome.line_fault, block.port)) {
        err << "tarvo-cli: readout of " << device << " stopped after " << outcome.telegrams
            << (outcome.telegrams == 1 ? " telegram: " : " telegrams: ") << stopped << "\n";
        return 1;
    }
    if (outcome.valid) return reset_unacknowledged ? 1 : 0;
    if (refused_by_application(result)) {
        err << "tarvo-cli: " << device << ": " << readout_failure(result, outcome) << "\n";
    } else if (outcome.telegrams == 0) {
        err << "tarvo-cli: no valid data telegram from " << device << "\n";
    } else {
        err << "tarvo-cli: data telegram " << outcome.telegrams + 1 << " from " << device
            << " was invalid; the records of the " << outcome.telegrams << " before it are shown\n";
    }
    return 1;
}

std::unique_ptr<CommandBlock> readout_block(SerialHandle port, int baud, CommandKind command,
                                           const BusSettings& settings) {
    auto block = std::make_unique<CommandBlock>();
    block->port = port;
    block->baud_rate = baud;
    apply_bus_settings(*block, settings);
    set_command(*block, command);
    return block;
}

ReadInfo read_info(int baud, const std::string& secondary, int primary, const std::string& port_name,
                   const std::string& read_at) {
    return {read_at.empty() ? utc_now_iso8601() : read_at, port_name, baud, secondary, primary};
}

}  // namespace

int read_on(SerialHandle port, int baud, const std::string& secondary, DecodeFormat format, std::ostream& out,
            std::ostream& err, const BusSettings& settings, const std::string& port_name,
            const std::string& read_at, const UserData& before) {
    auto block = readout_block(port, baud, CommandKind::readout, settings);
    block->secondary_address.set(secondary.c_str());
    block->user_data = before;
    return read_block(*block, read_info(baud, cp1252_to_utf8(secondary), -1, port_name, read_at), format, out, err);
}

int read_primary_on(SerialHandle port, int baud, int primary, DecodeFormat format, std::ostream& out,
                    std::ostream& err, const BusSettings& settings, const std::string& port_name,
                    const std::string& read_at, const UserData& before) {
    auto block = readout_block(port, baud, CommandKind::readout_primary, settings);
    block->parameter = primary | kConfirmPrimaryAnswer;
    block->user_data = before;
    return read_block(*block, read_info(baud, "", primary, port_name, read_at), format, out, err);
}

int run_read(const BusOptions& options, const DeviceArgument& argument, DecodeFormat format, const UserData& before,
             const std::string& inventory) {
    DeviceTarget target;
    if (!resolve_device(argument, target, std::cerr)) return kExitUsage;
    Inventory devices;
    if (!inventory.empty() && !load_inventory(inventory, devices, std::cerr)) return kExitUsage;
    OpenBus bus = open_bus(options);
    if (!bus.port) return 1;
    for (const InventoryDevice& d : devices.devices) {
        if (target.by_primary() ? d.primary != target.primary : d.secondary != target.secondary) continue;
        bus.settings.extra_wait_ms = extra_wait_for(d.answer_wait_ms, bus.baud, bus.settings.extra_wait_ms);
        break;
    }
    install_interrupt_handler("\ntarvo-cli: stopping when the readout is done (Ctrl-C again quits at once)\n");
    int status = target.by_primary() ? read_primary_on(bus.port, bus.baud, target.primary, format, std::cout,
                                                       std::cerr, bus.settings, bus.device, "", before)
                                     : read_on(bus.port, bus.baud, target.secondary, format, std::cout, std::cerr,
                                               bus.settings, bus.device, "", before);
    remove_interrupt_handler();
    serial_close(bus.port);
    if (status == 1) note_line_used(bus);
    return interrupted() ? kExitInterrupted : status;
}

namespace {

struct ReadCommandOptions {
    DeviceArgument device;
    bool json = false;
    bool json_lines = false;
    bool csv = false;
    bool display = false;
    bool reset = false;
    std::string subcode;
    bool dry_run = false;
    std::string inventory;  // the bus inventory whose answer_wait_ms the device is read with
};
ReadCommandOptions& read_options() {
    static ReadCommandOptions options;
    return options;
}

void add_read_options(CLI::App& read, CliShared& shared) {
    ReadCommandOptions& o = read_options();
    add_device_argument(read, o.device);
    read.add_flag("--reset", o.reset,
                  "send an application reset (CI 50) in the readout's selection first, so the first telegram comes first");
    read.add_option("--subcode", o.subcode, "the reset's sub-code in hex: telegram type, then telegram number")
        ->option_text("HH");
    read.add_flag("--dry-run", o.dry_run, "with --reset: print the reset's frames in hex and send nothing");
    read.add_option("--inventory", o.inventory, "wait for the device as long as this bus inventory says (answer_wait_ms)")
        ->option_text("FILE");
    auto* json = read.add_flag("--json", o.json, "one JSON document of the run and every telegram");
    auto* lines = read.add_flag("--json-lines", o.json_lines, "one JSON object a line per telegram")->excludes(json);
    auto* csv = read.add_flag("--csv", o.csv, "CSV rows of typed records with a header line")->excludes(json)->excludes(lines);
    read.add_flag("--display", o.display, "the analysis window's texts of every telegram")
        ->excludes(json)
        ->excludes(lines)
        ->excludes(csv);
    add_bus_options(read, shared.bus);
}

// read --reset --dry-run: the reset's frames, as reset --dry-run prints them.
int dry_run_read_reset(const ReadCommandOptions& o) {
    MeterWrite write;
    DeviceTarget device;
    if (!o.reset) {
        std::cerr << "tarvo-cli: --dry-run goes with --reset: a readout alone writes nothing\n";
        return kExitUsage;
    }
    if (!reset_write(o.subcode, write, std::cerr) || !resolve_device(o.device, device, std::cerr)) return kExitUsage;
    return run_meter_write({}, device, write, true);
}

int run_read_command(CliShared& shared) {
    const ReadCommandOptions& o = read_options();
    UserData before{};
    if (!read_reset(o.reset, o.subcode, before, std::cerr)) return kExitUsage;
    if (o.dry_run) return dry_run_read_reset(o);
    const DecodeFormat format = o.display      ? DecodeFormat::display
                                : o.json       ? DecodeFormat::json
                                : o.json_lines ? DecodeFormat::json_lines
                                : o.csv        ? DecodeFormat::csv
                                               : DecodeFormat::text;
    return run_read(shared.bus, o.device, format, before, o.inventory);
}

}  // namespace

const CliCommand kReadCommand = {"read", "read every data telegram of one device and decode it", add_read_options,
                                 run_read_command, true};
