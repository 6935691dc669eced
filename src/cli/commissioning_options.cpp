/*
 * Declares the commissioning commands' options on their CLI11 subcommands. Each option is bound by
 * reference to a field of the options struct, so parsing writes straight into it, the struct must
 * outlive the parse, and an option not given leaves the field's default. The rate list and the
 * output file go through helpers that take the help text, since their meaning differs between
 * commands.
 */
#include "cli/command_line.h"
#include "cli/cli_command.h"
#include "cli/commissioning_commands.h"
#include "mbus/commands/parameter_input.h"

namespace {

constexpr const char* kRatesHelp = "rates to search, such as 2400,9600, or all (default: the line's rate, 2400 and 9600)";

// The default help suits a command that always searches; assign and set-baud pass their own,
// because there the rates matter only when no inventory is given.
void add_rates(CLI::App& command, CommissioningOptions& options, const char* help = kRatesHelp) {
    command.add_option("--rates", options.rates, help)->option_text("LIST");
}

void add_out(CLI::App& command, CommissioningOptions& options, const char* help) {
    command.add_option("--out", options.out, help)->option_text("FILE");
}

}  // namespace

void add_survey_options(CLI::App& survey, CliShared& shared) {
    CommissioningOptions& options = shared.commissioning;
    add_rates(survey, options);
    add_out(survey, options, "write the bus inventory to FILE (keeping the notes of a FILE already there)");
    // The pointer is kept so that --json-lines can exclude this flag; CLI11 then refuses the two
    // together, in either order.
    auto* json = survey.add_flag("--json", options.json, "one JSON document: the inventory and the findings");
    survey.add_flag("--json-lines", options.json_lines, "one JSON object a line per device, then a summary")
        ->excludes(json);
    add_bus_options(survey, shared.bus);
    add_search_options(survey, shared.bus);
}

void add_check_options(CLI::App& check, CliShared& shared) {
    CommissioningOptions& options = shared.commissioning;
    // Required here, since check has nothing to compare the bus with otherwise; assign can fall
    // back on a survey.
    check.add_option("--expect", options.expect, "the inventory the bus should match")->option_text("FILE")->required();
    check.add_flag("--search", options.search, "also search every rate for devices the inventory lacks");
    check.add_flag("--json", options.json, "one JSON document of every device's state");
    add_bus_options(check, shared.bus);
}

void add_assign_options(CLI::App& assign, CliShared& shared) {
    CommissioningOptions& options = shared.commissioning;
    assign.add_option("--expect", options.expect, "the inventory to work from (default: a survey now)")->option_text("FILE");
    // A number out of range is refused while parsing, before the command starts. The help spells
    // the limits and the default in digits, so it must change along with the constants or the
    // field's initial value.
    assign.add_option("--first", options.first, "the lowest address to give, 1..250 (default 1)")
        ->option_text("N")
        ->check(whole_number_in(kMinPrimaryAddress, kMaxPrimaryAddress, "a primary address"));
    assign.add_flag("--keep-unique", options.keep_unique, "devices whose address no other device holds keep it");
    assign.add_flag("--dry-run", options.dry_run, "print the plan and change nothing");
    add_out(assign, options, "write the inventory to FILE after every verified change (default: the --expect file)");
    add_rates(assign, options, "rates of the survey made without --expect (default: the line's rate, 2400 and 9600)");
    add_bus_options(assign, shared.bus);
}

// The options are passed in directly, not taken from the shared struct. No dependency on --all is
// declared here; only the help texts state it.
void add_set_baud_all_options(CLI::App& set_baud, CommissioningOptions& options) {
    set_baud.add_flag("--all", options.all, "switch every device of the inventory, one at a time, each verified");
    set_baud.add_flag("--dry-run", options.dry_run, "with --all: print the plan and change nothing");
    set_baud.add_option("--expect", options.expect, "with --all: the inventory to work from (default: a survey now)")
        ->option_text("FILE");
    add_out(set_baud, options, "with --all: write the inventory to FILE after every change (default: the --expect file)");
    add_rates(set_baud, options, "with --all: rates of the survey made without --expect");
}
