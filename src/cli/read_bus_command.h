#pragma once
// tarvo-cli read-bus: every device of the bus read in turn, once or pass after pass, into
// lines on standard output, typed CSV rows or a database of readings.
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "cli/bus_options.h"
#include "mbus/commissioning/bus_reading.h"
#include "platform/text_parse.h"  // parse_duration

enum class BusOutput { text, json_lines, csv, sqlite };

struct ReadBusOptions {
    std::string inventory;  // the inventory file to read the devices from (docs/inventory.md)
    bool search = false;    // or a secondary search at the line's rate at the start
    std::string every;      // "15m"; empty: one pass
    int count = 0;          // passes; 0: one without --every, else until stopped
    BusOutput output = BusOutput::text;
    std::string sqlite;  // the database file with BusOutput::sqlite
    std::string mqtt;    // an INI file whose [mqtt] section says where to publish too; empty: nowhere
};

int run_read_bus(const BusOptions& bus, const ReadBusOptions& options);

// The passes over the devices on an open line; readings on out, failures and pass summaries
// on err. wall_now gives the times written (UTC, ISO 8601); stop ends the run
// before the next device. Returns the exit status: 0 when every device was read in every
// pass, 1 otherwise, 2 for options that cannot be run.
struct ReadBusRun {
    BusLine line;
    std::string port_name;  // the device the line was opened on, as written with the readings
    std::vector<BusDevice> devices;
    std::string (*wall_now)() = nullptr;
    const StopToken* stop = nullptr;
    bool progress = false;  // a "device k of n" line on err while each device is read (a terminal)
};
int read_bus_on(ReadBusRun& run, const ReadBusOptions& options, std::ostream& out, std::ostream& err);
