#pragma once
// tarvo-cli's commissioning commands: survey, check, assign and set-baud --all. Each prints
// its results on out (text, or JSON with --json), its findings and summary on err, and the
// progress line on err when err is a terminal.
#include <ostream>

#include <CLI/CLI.hpp>

#include "cli/commissioning_cli.h"

// Exit 0 when the survey ran, whatever it found; 2 for bad options or a refused --out file.
int run_survey(BusOptions& bus, const CommissioningOptions& options);
// Exit 0 only when the bus is exactly as the inventory expects, 1 otherwise.
int run_check(BusOptions& bus, const CommissioningOptions& options);
// Exit 0 when every planned change was verified.
int run_assign(BusOptions& bus, const CommissioningOptions& options);
// Exit 0 when every device was switched and verified at the new rate.
int run_set_baud_all(BusOptions& bus, const CommissioningOptions& options);

struct CliShared;
// The options of survey, check and assign, and --all, --expect, --out, --rates of set-baud;
// they land in shared.commissioning (set-baud: in options).
void add_survey_options(CLI::App& survey, CliShared& shared);
void add_check_options(CLI::App& check, CliShared& shared);
void add_assign_options(CLI::App& assign, CliShared& shared);
void add_set_baud_all_options(CLI::App& set_baud, CommissioningOptions& options);

// The same on a line already open, for the tests.
int survey_on(BusLine& line, const CommissioningOptions& options, std::ostream& out, std::ostream& err,
              bool terminal = false);
int check_on(BusLine& line, const CommissioningOptions& options, std::ostream& out, std::ostream& err,
             bool terminal = false);
int assign_on(BusLine& line, const CommissioningOptions& options, std::ostream& out, std::ostream& err,
              bool terminal = false);
int set_baud_all_on(BusLine& line, const CommissioningOptions& options, std::ostream& out, std::ostream& err,
                    bool terminal = false);
