#include "cli/diagnose_command.h"

#include "cli/cli_command.h"

#include <iostream>

#include "cli/commissioning_cli.h"
#include "cli/health_output.h"
#include "cli/interrupt.h"
#include "cli/setting_command.h"
#include "mbus/commissioning/diagnose.h"
#include "mbus/commissioning/survey.h"
#include "platform/console.h"

namespace {

constexpr int kReadsMax = 20;
constexpr double kListenMaxS = 60;

// Writes each learned wait that differs from the file's; the file's other fields stay.
bool keep_learned_waits(const std::string& file, Inventory& inventory, const HealthReport& report, std::ostream& err) {
    bool changed = false;
    for (const HealthReport::Device& e : report.devices) {
        InventoryDevice* d = find_inventory_device(inventory, e.device->secondary);
        if (!d || e.answer_wait_ms <= 0 || e.answer_wait_ms == d->answer_wait_ms) continue;
        d->answer_wait_ms = e.answer_wait_ms;
        changed = true;
        err << "tarvo-cli: " << d->secondary << " answers slowly: it is read with an answer wait of "
            << e.answer_wait_ms << " ms, kept in " << file << "\n";
    }
    std::string error;
    if (!changed || write_inventory(file.c_str(), inventory, error)) return true;
    err << "tarvo-cli: " << error << "\n";
    return false;
}

// Every device with the primary address it shows, shared or not: a shared one is what the
// reads by primary address are to find.
std::vector<BusDevice> diagnosed_devices(const Inventory& inventory) {
    std::vector<BusDevice> devices;
    for (const InventoryDevice& d : inventory.devices) {
        devices.push_back({d.secondary, d.primary, d.baud, d.note, d.answer_wait_ms});
    }
    return devices;
}

}  // namespace


int diagnose_on(BusLine& line, const DiagnoseCommandOptions& options, std::ostream& out, std::ostream& err,
                bool terminal) {
    Inventory inventory;
    if (!options.inventory.empty() && !load_inventory(options.inventory, inventory, err)) return kExitUsage;
    RunFollower follower(err, terminal, "");
    if (options.inventory.empty()) {
        SurveyResult survey = survey_bus(line, {line.baud}, follower.control());
        inventory = survey.inventory;
        if (survey.line_lost) {
            follower.clear();
            err << "tarvo-cli: the line was lost during the search\n";
            return 1;
        }
    }
    DiagnoseOptions battery;
    battery.reads = options.reads;
    battery.listen_ms = static_cast<int>(options.listen_s * 1000);
    DiagnoseResult result;
    diagnose_bus(line, diagnosed_devices(inventory), battery, follower.control(), result);
    follower.clear();
    HealthPrinting printing;
    printing.json = options.json;
    print_health(result.report, result.health, printing, out);
    out.flush();
    if (result.report.devices.empty()) err << "tarvo-cli: no device to diagnose\n";
    if (result.stopped) err << "tarvo-cli: diagnosis stopped: the verdicts weigh what was read\n";
    bool kept = options.inventory.empty() || keep_learned_waits(options.inventory, inventory, result.report, err);
    if (interrupted()) return kExitInterrupted;
    return kept && !result.line_lost ? health_status(result.report, printing) : 1;
}

int run_diagnose(BusOptions& bus, const DiagnoseCommandOptions& options) {
    if (!options.inventory.empty()) {
        Inventory inventory;
        if (!load_inventory(options.inventory, inventory, std::cerr)) return kExitUsage;
    }
    CommissioningLine line;
    if (!line.open(bus)) return 1;
    install_interrupt_handler(kExchangeInterruptMessage);
    const int status = diagnose_on(line.line, options, std::cout, std::cerr, stderr_is_terminal());
    remove_interrupt_handler();
    line.close();
    if (status == 1) note_line_used(line.bus);
    return status;
}

namespace {

DiagnoseCommandOptions& diagnose_options() {
    static DiagnoseCommandOptions options;
    return options;
}

void add_diagnose_options(CLI::App& command, CliShared& shared) {
    DiagnoseCommandOptions& o = diagnose_options();
    command.add_option("--inventory", o.inventory, "the devices of this bus inventory (default: a search now); "
                                                   "a slow meter's learned answer wait is written to it")
        ->option_text("FILE");
    command.add_option("--reads", o.reads, "reads of each device by each address, 1..20 (default 3)")
        ->option_text("N")
        ->check(CLI::Range(1, kReadsMax));
    command.add_option("--listen", o.listen_s, "seconds to listen to the idle line first, 0..60 (default 1)")
        ->option_text("SECONDS")
        ->check(CLI::Range(0.0, kListenMaxS));
    command.add_flag("--json", o.json, "one JSON document of the verdicts and counters");
    add_bus_options(command, shared.bus);
}

int run_diagnose_command(CliShared& shared) { return run_diagnose(shared.bus, diagnose_options()); }

}  // namespace

const CliCommand kDiagnoseCommand = {"diagnose", "listen to the line, read each device a few times and name what ails the bus",
                                     add_diagnose_options, run_diagnose_command, true};
