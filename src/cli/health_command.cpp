#include "cli/health_command.h"

#include <algorithm>
#include <iostream>
#include <vector>

#include "cli/cli_command.h"

#include "cli/health_output.h"
#include "cli/history_command.h"
#include "cli/setting_command.h"
#include "cli/store_support.h"
#ifdef TARVO_HAVE_SQLITE
#include "store/reading_store.h"
#endif

int run_health(const HealthOptions& options, std::ostream& out, std::ostream& err) {
    if (!store_available(err, "health")) return kExitNotInThisBuild;
    HealthPrinting printing;
    std::string since;
    if (!parse_since(options.since, since, err)) return kExitUsage;
    printing.json = options.json;
#ifdef TARVO_HAVE_SQLITE
    std::string error;
    ReadingStore* store = store_open_for_reading(options.file.c_str(), error);
    if (!store) {
        err << "tarvo-cli: " << options.file << ": " << error << '\n';
        return 1;
    }
    if (!options.meter.empty() && !resolve_meter(*store, options.meter, printing.device, err)) {
        store_close(store);
        return kExitUsage;
    }
    std::vector<StoredBusHealth> buses;
    const bool read = store_read_health(*store, since, buses, error);
    store_close(store);
    if (!read) {
        err << "tarvo-cli: " << options.file << ": " << error << '\n';
        return 1;
    }
    if (buses.empty()) {
        err << "tarvo-cli: " << options.file << ": no pass with the line's counters"
            << (options.since.empty() ? "" : " since " + options.since) << "\n";
        return 1;
    }
    std::vector<BusHealthSection> sections;
    for (const StoredBusHealth& b : buses) {
        if (!options.bus.empty() && b.bus != options.bus) continue;
        sections.push_back({b.bus, b.passes, &b.health, judge_health(b.health)});
    }
    if (sections.empty()) {
        std::string names;
        for (const StoredBusHealth& b : buses) names += (names.empty() ? "" : ", ") + b.bus;
        err << "tarvo-cli: " << options.file << ": no bus " << options.bus << " (the file has " << names << ")\n";
        return 1;
    }
    print_bus_health(sections, printing, out);
    out.flush();
    int status = 0;
    for (const BusHealthSection& b : sections) status = std::max(status, health_status(b.report, printing));
    return status;
#else
    (void)out;
    return kExitUsage;
#endif
}

namespace {

HealthOptions& health_options() {
    static HealthOptions options;
    return options;
}

void add_health_options(CLI::App& command, CliShared& shared) {
    HealthOptions& o = health_options();
    command.add_option("FILE", o.file, "the database")->required();
    command
        .add_option("--meter", o.meter,
                    "only this meter's verdict: its secondary address, or its 8-digit number where that names one meter")
        ->option_text("SECONDARY");
    command.add_option("--bus", o.bus, "only this bus: its name in tarvo-reader's config, or read-bus's port")
        ->option_text("NAME");
    command.add_option("--since", o.since, "only passes begun at or after this UTC date or time")->option_text("ISO");
    command.add_flag("--json", o.json, "one JSON document of the verdicts and counters");
    add_bus_options(command, shared.bus);  // they may come before any command; health uses none
}

int run_health_command(CliShared&) { return run_health(health_options(), std::cout, std::cerr); }

}  // namespace

const CliCommand kHealthCommand = {"health", "show the line's health that read-bus stored: counters and verdicts",
                                   add_health_options, run_health_command, false};
