#pragma once
// Options and start-up shared by the commands of tarvo-cli that talk to the bus.
#include <ostream>
#include <string>

#include <CLI/CLI.hpp>

#include "mbus/commands/bus_settings.h"
#include "serial/serial_port.h"

struct BusOptions {
    int port = 0;         // 0: from the settings file
    std::string device;   // a device path instead of a port number
    int baud = 0;         // 0: from the settings file
    bool debug = false;
    bool raw = false;
    std::string log;       // append the debug lines to this file
    std::string timing;    // empty: from the settings file
    int extra_wait = -1;   // -1: from the settings file
    int retries = -1;      // -1: from the settings file, else the timing's default
    bool hex_digits = false;  // search only; off: from the settings file
    bool retries_always = false;  // off: from the settings file
    bool thorough = false;        // search only: probe the siblings of hits under a wildcard
};

void add_bus_options(CLI::App& command, BusOptions& options);
// --hex-digits, for the search.
void add_search_options(CLI::App& command, BusOptions& options);

// Timing, extra wait, repeats and hex digits: each option given wins over the settings file.
// A value of the file that is not taken, and no option replaces, is said on err with what is
// used instead.
BusSettings bus_settings_of(const BusOptions& options, std::ostream& err);

// Port and rate from the settings file where the options leave them open (1 and 9600 without
// it). A file that cannot be read, or a value in it that is no port or rate, is said on err
// with what is used instead.
void settings_port_and_rate(const BusOptions& options, int& port, int& baud, std::ostream& err);

// Port and rate as the window program takes them from "Tarvo.ini" section "COM", with the
// options over them; opens the line. Prints why on stderr and returns nullptr when it cannot.
struct OpenBus {
    SerialHandle port = nullptr;
    int baud = 0;
    BusSettings settings;
    std::string device;  // the path opened
    std::string line_used;  // port, device, rate and where each came from, for failures
};
OpenBus open_bus(const BusOptions& options);
// The line closed and opened again at another rate, from the options given as context (a
// BusOptions*); nullptr, with the reason on stderr, when it cannot be opened.
SerialHandle reopen_bus_at(void* options, SerialHandle port, int baud);
// After a command that nothing answered: which line it used ("tarvo-cli: used COM1
// (/dev/ttyS0) at 9600 bit/s, the defaults: no Tarvo.ini here").
void note_line_used(const OpenBus& bus);

// "COM3 (/dev/ttyS2)"; "COM3" alone where the path is that name, as on Windows; the path alone
// for port 0.
std::string port_label(int port, const std::string& path);
// "tarvo-cli: cannot open COMn (PATH): CAUSE" and a hint line where one helps; port 0 for a
// device path given as such.
std::string open_failure_message(const std::string& path, int port, const SerialOpenResult& opened);
// The line_used text of open_bus.
std::string line_used_text(const BusOptions& options, int port, const std::string& path, int baud);

// The debug channel only with --debug (whatever TARVO_DEBUG says) or --log; --raw writes every
// exchange with its time to stderr, or to the --log file. False, with the reason on stderr,
// when the --log file cannot be opened.
bool apply_output_options(const BusOptions& options);
// At the end of a command: closes the --log file; a log whose lines could not all be written
// is said on stderr, and a status of 0 becomes 1.
int finish_output(int status);
// What the command printed must reach its reader: output lost to a full disk makes a run that
// succeeded fail, saying so (a run that already failed has said why). At the very end of main.
int finish_stdout(int status);
