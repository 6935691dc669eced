#pragma once
// The command line of tarvo-cli as a user types it, made into what the parser takes, and the
// parser's complaints in the tool's words.
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

// The arguments after the program name with the bus options given before the command moved to
// just after it ("--device X hallo" is "hallo --device X"), and "help [COMMAND]" as
// "[COMMAND] --help". error is set, and the arguments left as given, for a first word that is
// no command or an option before it that is no bus option.
struct CommandLine {
    std::vector<std::string> args;
    std::string error;
};
CommandLine arrange_command_line(const CLI::App& app, std::vector<std::string> args);

// The command nearest to a mistyped one, "" when none is near ("serach": "search").
std::string nearest_command(const CLI::App& app, const std::string& typed);

// What the parser found wrong, said as the tool says it; command is the command being parsed,
// or nullptr.
std::string parse_error_text(const CLI::ParseError& error, const CLI::App* command);

// Help in one style: options with a value name, no validator or exclusion notes; "Commands".
// Called once every command is added.
void use_tool_help_style(CLI::App& app);

// Validators that name what the option takes: "--port takes a port number from 1 to 32, not
// \"99\"".
CLI::Validator whole_number_in(int low, int high, const std::string& what);
CLI::Validator one_of(const std::vector<std::string>& values, const std::string& what);
