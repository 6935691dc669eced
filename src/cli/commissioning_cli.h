#pragma once
// What tarvo-cli's commissioning commands share: their options, the line, the inventory file
// and the progress line on a terminal.
#include <ostream>
#include <string>
#include <vector>

#include "cli/bus_options.h"
#include "mbus/commissioning/bus_line.h"
#include "mbus/commissioning/inventory_follower.h"
#include "store/inventory_file.h"

struct CommissioningOptions {
    std::string rates;   // "2400,9600" or "all"; empty: the line's rate, 2400 and 9600
    std::string expect;  // the inventory to work from
    std::string out;     // where to write the inventory
    bool json = false;
    bool json_lines = false;
    bool search = false;       // check: also search for devices the file lacks
    int first = 1;             // assign
    bool keep_unique = false;  // assign
    bool dry_run = false;      // assign
    bool all = false;          // set-baud --all
    std::string rate;          // set-baud --all: the new rate, as given
    std::string port;          // the line's name, for a new inventory
};

// A command run on an open line: out for results, err for findings and progress.
using CommissioningRun = int (*)(BusLine& line, const CommissioningOptions& options, std::ostream& out,
                                 std::ostream& err, bool terminal);
inline constexpr const char* kChangeInterruptMessage =
    "\ntarvo-cli: stopping when this device is done (Ctrl-C again quits at once)\n";
inline constexpr const char* kExchangeInterruptMessage =
    "\ntarvo-cli: stopping after the current exchange (Ctrl-C again quits at once)\n";
// Refuses a bad --expect file before the line opens (nothing is sent), opens the line, runs
// with Ctrl-C caught, closes.
int run_on_bus(BusOptions& bus, const CommissioningOptions& options, CommissioningRun run,
               const char* interrupt_message);

// One of the eight rates, or false with the rates on err.
bool parse_rate_argument(const std::string& text, int& rate, std::ostream& err);

// The rates of --rates in the order to search them: the line's rate first, then upward. False,
// with the reason on err, for a list that names no rate.
bool survey_rates(const std::string& text, int line_rate, std::vector<int>& rates, std::ostream& err);
// A gateway that passes the bytes (tcp:) keeps its own rate: every device would answer at
// every rate asked. The rates become the line's alone, said on err with the reason.
void fit_rates_to_line(const std::string& port, int line_rate, std::vector<int>& rates, std::ostream& err);

bool file_exists(const std::string& file);
// True, said on err, when --out names something other than a regular file (a device, a FIFO,
// a folder): checked before anything is sent. The --expect file is checked as it is read.
bool output_refused(const CommissioningOptions& options, std::ostream& err);
// The inventory of --expect, or false with the file, line and field on err.
bool load_inventory(const std::string& file, Inventory& inventory, std::ostream& err);

// The line of the options, able to change its rate. The options must outlive it.
struct CommissioningLine {
    OpenBus bus;
    BusLine line;
    bool open(BusOptions& options);
    void close();
};

// Follows a run: the progress line on a terminal (device k of n, what it does), the stop at
// Ctrl-C, and the inventory written to file after every verified change.
class RunFollower {
public:
    RunFollower(std::ostream& err, bool terminal, std::string file);
    Control control();
    // Clears the progress line before other output.
    void clear();
    bool write_failed() const { return inventory_.failed(); }
    // Before the first change: false (said on err) when the file cannot be written.
    bool prove_writable();
    // Writes the inventory now; false (said on err) when it cannot be written.
    bool write(const Inventory& inventory);

private:
    static void on_progress(void* context, const Progress& step);
    static bool on_inventory(void* context, const Inventory& inventory);
    std::ostream& err_;
    bool terminal_;
    bool shown_ = false;
    InventoryFollower inventory_;
};
std::string progress_text(const Progress& step);

// "the line was lost after N of M devices: <cause>" (rates while searching, addresses while
// probing), and the device whose change it cut short.
std::string line_loss_text(const LineLoss& loss);

// "2400 and 9600 bit/s".
std::string rates_text(const std::vector<int>& rates);
