// tarvo-cli: the bus commands without windows, for scripts and for looking at telegrams.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "cli/bus_options.h"
#include "cli/cli_command.h"
#include "cli/command_line.h"
#include "cli/interrupt.h"
#include "cli/setting_command.h"
#include "cli/store_support.h"
#include "mbus/decode/makers.h"
#include "platform/console.h"
#include "platform/debug.h"
#include "platform/program.h"

namespace {

// The empty filter in get_subcommands({}) selects every registered command; get_subcommands()
// without an argument returns only those found by parsing. Registered decode, ports and hallo give
// "decode ports hallo", with no blank in front because the separator is skipped while names is
// empty.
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

    CliShared shared;
    std::vector<CLI::App*> commands;
    for (int i = 0; i < kCliCommandCount; ++i) {
        const CliCommand& row = *kCliCommands[i];
        CLI::App* command = app.add_subcommand(row.name, row.description);
        row.options(*command, shared);
        commands.push_back(command);
    }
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

    for (int i = 0; i < kCliCommandCount; ++i) {
        const CliCommand& row = *kCliCommands[i];
        if (!commands[static_cast<std::size_t>(i)]->parsed()) continue;
        if (!row.drives_bus) return row.run(shared);
        if (!apply_output_options(shared.bus)) return 1;
        return finish_output(row.run(shared));
    }
    return kExitUsage;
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
    // Makers' files are read before any telegram is decoded; a refused one is named, the others used.
    for (const std::string& refusal : load_installed_maker_tables()) {
        std::fprintf(stderr, "%s: maker file refused: %s\n", name.c_str(), refusal.c_str());
    }
    int status = run_command_line(app, argc, argv);
    if (status == kExitNotInThisBuild) return finish_stdout(kExitUsage);
    // A usage error inside a command has said what is wrong; the command's help says what is right.
    std::vector<CLI::App*> parsed = app.get_subcommands();
    if (status == kExitUsage && !parsed.empty() && !refused_file_noted()) {
        std::fprintf(stderr, "%s: see '%s %s --help'\n", name.c_str(), name.c_str(), parsed.front()->get_name().c_str());
    }
    return finish_stdout(status);
}
