#pragma once
// tarvo-cli's commands as one table: each row its name, its options and its run, defined in
// the command's own *_command.cpp; main makes a subcommand per row and runs the one parsed.
#include <CLI/CLI.hpp>

#include "cli/bus_options.h"
#include "cli/commissioning_cli.h"

// What several commands fill: the bus options every bus command takes, and the
// commissioning options that set-baud --all shares with survey, check and assign. The parser
// keeps references into it: it outlives the parse.
struct CliShared {
    BusOptions bus;
    CommissioningOptions commissioning;
};

struct CliCommand {
    const char* name;
    const char* description;
    // Adds the command's options; what they fill lives in the command's file until run.
    void (*options)(CLI::App& command, CliShared& shared);
    int (*run)(CliShared& shared);
    // Drives the bus: the output options (--log, --debug) are applied before it runs and its
    // output finished after.
    bool drives_bus;
};

// The commands in the order --help lists them.
extern const CliCommand* const kCliCommands[];
extern const int kCliCommandCount;

extern const CliCommand kDecodeCommand;
extern const CliCommand kPortsCommand;
extern const CliCommand kHalloCommand;
extern const CliCommand kSearchCommand;
extern const CliCommand kScanPrimaryCommand;
extern const CliCommand kReadCommand;
extern const CliCommand kReadBusCommand;
extern const CliCommand kHistoryCommand;
extern const CliCommand kHealthCommand;
extern const CliCommand kDiagnoseCommand;
extern const CliCommand kSetAddressCommand;
extern const CliCommand kSetBaudCommand;
extern const CliCommand kSetOffsetCommand;
extern const CliCommand kSetSensorCommand;
extern const CliCommand kResetCommand;
extern const CliCommand kSetTimeCommand;
extern const CliCommand kSendCommand;
extern const CliCommand kSurveyCommand;
extern const CliCommand kCheckCommand;
extern const CliCommand kAssignCommand;
