#pragma once
// Options and start-up shared by the commands of tarvo-cli that talk to the bus.
#include <ostream>
#include <string>

#include <CLI/CLI.hpp>

#include "serial/serial_port.h"

struct BusOptions {
    int port = 0;         // 0: from the settings file
    std::string device;   // a device path instead of a port number
    int baud = 0;         // 0: from the settings file
    bool debug = false;
    bool raw = false;
};

void add_bus_options(CLI::App& command, BusOptions& options);

// Port and rate from the settings file where the options leave them open (1 and 9600 without
// it). A file that cannot be read, or a value in it that is no port or rate, is said on err
// with what is used instead.
void settings_port_and_rate(const BusOptions& options, int& port, int& baud, std::ostream& err);

// Port and rate as the window program takes them from "Tarvo.ini" section "COM", with the
// options over them; opens the line. Prints why on stderr and returns nullptr when it cannot.
struct OpenBus {
    SerialHandle port = nullptr;
    int baud = 0;
};
OpenBus open_bus(const BusOptions& options);

// The debug channel only with --debug; --raw prints every exchange with its time.
void apply_output_options(const BusOptions& options);
