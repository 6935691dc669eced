#include "cli/command_line.h"
#include "cli/commissioning_commands.h"
#include "mbus/commands/parameter_input.h"

namespace {

constexpr const char* kRatesHelp = "rates to search, such as 2400,9600, or all (default: the line's rate, 2400 and 9600)";

void add_rates(CLI::App& command, CommissioningOptions& options, const char* help = kRatesHelp) {
    command.add_option("--rates", options.rates, help)->option_text("LIST");
}

void add_out(CLI::App& command, CommissioningOptions& options, const char* help) {
    command.add_option("--out", options.out, help)->option_text("FILE");
}

}  // namespace

void add_commissioning_commands(CLI::App& app, BusOptions& bus, CommissioningOptions& options, CLI::App* set_baud) {
    CLI::App* survey = app.add_subcommand("survey", "search the bus at each rate and list every device with its rate");
    add_rates(*survey, options);
    add_out(*survey, options, "write the bus inventory to FILE (keeping the notes of a FILE already there)");
    auto* json = survey->add_flag("--json", options.json, "one JSON document: the inventory and the findings");
    survey->add_flag("--json-lines", options.json_lines, "one JSON object a line per device, then a summary")
        ->excludes(json);
    add_bus_options(*survey, bus);
    add_search_options(*survey, bus);

    CLI::App* check = app.add_subcommand("check", "compare the bus with an inventory, device by device");
    check->add_option("--expect", options.expect, "the inventory the bus should match")->option_text("FILE")->required();
    check->add_flag("--search", options.search, "also search every rate for devices the inventory lacks");
    check->add_flag("--json", options.json, "one JSON document of every device's state");
    add_bus_options(*check, bus);

    CLI::App* assign = app.add_subcommand("assign", "give every device a unique primary address, each verified");
    assign->add_option("--expect", options.expect, "the inventory to work from (default: a survey now)")->option_text("FILE");
    assign->add_option("--first", options.first, "the lowest address to give, 1..250 (default 1)")
        ->option_text("N")
        ->check(whole_number_in(kMinPrimaryAddress, kMaxPrimaryAddress, "a primary address"));
    assign->add_flag("--keep-unique", options.keep_unique, "devices whose address no other device holds keep it");
    assign->add_flag("--dry-run", options.dry_run, "print the plan and change nothing");
    add_out(*assign, options, "write the inventory to FILE after every verified change (default: the --expect file)");
    add_rates(*assign, options, "rates of the survey made without --expect (default: the line's rate, 2400 and 9600)");
    add_bus_options(*assign, bus);

    set_baud->add_flag("--all", options.all, "switch every device of the inventory, one at a time, each verified");
    set_baud->add_flag("--dry-run", options.dry_run, "with --all: print the plan and change nothing");
    set_baud->add_option("--expect", options.expect, "with --all: the inventory to work from (default: a survey now)")
        ->option_text("FILE");
    add_out(*set_baud, options, "with --all: write the inventory to FILE after every change (default: the --expect file)");
    add_rates(*set_baud, options, "with --all: rates of the survey made without --expect");
}

int run_commissioning_command(CLI::App& app, BusOptions& bus, const CommissioningOptions& options) {
    if (app.got_subcommand("survey")) return run_survey(bus, options);
    if (app.got_subcommand("check")) return run_check(bus, options);
    if (app.got_subcommand("assign")) return run_assign(bus, options);
    return -1;
}
