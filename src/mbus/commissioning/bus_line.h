#pragma once
// What the commissioning runs share: the line they drive, one device at a time over the one
// command table, and how a caller follows and stops them. Nothing here prints: progress goes
// to the caller's callback, which may run on a worker thread.
#include <memory>
#include <string>
#include <vector>

#include "mbus/commands/bus_settings.h"
#include "mbus/commands/command_block.h"

struct Inventory;

// The open line and how to have it at another rate.
struct BusLine {
    SerialHandle port = nullptr;
    int baud = 0;  // the rate the line is open at
    BusSettings settings;
    // Closes port and returns the line open at baud, or nullptr when it cannot be opened.
    // Without it the line stays at its rate and other rates cannot be reached.
    SerialHandle (*reopen)(void* context, SerialHandle port, int baud) = nullptr;
    void* context = nullptr;
};

enum class Phase {
    searching,  // a secondary search at one rate
    reading,    // a device read by its secondary address
    probing,    // an address to hand out, read by its primary address
    changing,   // a setting sent, then verified by a readout
};

// One step of a run: device (or rate, or address) `step` of `of`.
struct Progress {
    Phase phase = Phase::searching;
    int step = 0;
    int of = 0;
    int baud = 0;
    std::string secondary;  // the device, where one is meant
    int address = -1;       // the primary address probed or given
    // While searching: the running search's block, read as the window's timer reads it
    // (under search_publication_lock); nullptr otherwise. It lives until the report of the
    // same step with ended set, which comes before the block goes.
    const CommandBlock* search = nullptr;
    bool ended = false;  // the step is over: a second report of it, for a last look
};

struct Control {
    void (*progress)(void* context, const Progress& step) = nullptr;
    // Asked between exchanges and by a running search after each step: once requested, the
    // run ends there, leaving the inventory true. The caller owns it; nullptr: no stop.
    const StopToken* stop = nullptr;
    // After every change a readout has verified, with the inventory as the bus now is: the
    // caller writes the file here. False: the file could not record it, and the run ends
    // there, since a further change would be lost with it.
    bool (*inventory_changed)(void* context, const Inventory& inventory) = nullptr;
    void* context = nullptr;
};

// The line at this rate, re-opened if need be; false when it cannot be had (port then nullptr
// if a re-open failed).
bool line_at_rate(BusLine& line, int baud);
bool stop_requested(const Control& control);
// Hands the inventory to control.inventory_changed; false when it could not be recorded.
bool record_inventory(const Control& control, const Inventory& inventory);
void report(const Control& control, const Progress& step);

// How a whole-bus run ended on a lost line: after `after` of its `of` steps (rates while
// searching, addresses while probing, devices otherwise), for `cause`. Nothing after it was
// judged; each face words it ("the line was lost after N of M devices: ...").
struct LineLoss {
    bool lost = false;
    Phase phase = Phase::reading;
    int after = 0;
    int of = 0;
    std::string cause;
    // A change was sent to this device before the line went: whether it took it is not known.
    std::string unsure;
    explicit operator bool() const { return lost; }
};
// Why the line failed under the command, in words; "" while it held.
std::string line_cause(const CommandBlock& block);
// The loss of a command whose line failed (line_lost of its outcome).
LineLoss line_loss(const CommandBlock& block, Phase phase, int after, int of);
// The loss when line_at_rate could not have the rate.
LineLoss rate_loss(int baud, Phase phase, int after, int of);

// A block for one command of the table on the line, with its timing and repeats.
std::unique_ptr<CommandBlock> line_block(const BusLine& line, CommandKind command, const std::string& secondary = "",
                                         int parameter = 0);
// A device's own answer wait (the inventory's answer_wait_ms, 0 for none) in its block: the
// fast timing's extra wait grows so that the first byte may come that long after the request.
void apply_answer_wait(CommandBlock& block, int answer_wait_ms);
// The extra wait at baud that gives answer_wait_ms, never less than extra_wait_ms.
int extra_wait_for(int answer_wait_ms, int baud, int extra_wait_ms);
// Runs one command of the table on the line and returns its block.
std::unique_ptr<CommandBlock> run_on_line(const BusLine& line, CommandKind command, const std::string& secondary,
                                          int parameter);

// What a readout found: the device's secondary and primary address from its answer.
struct DeviceAnswer {
    bool answered = false;  // a valid data telegram came
    bool heard = false;     // any bytes came, valid or not (several devices at one address)
    std::string secondary;
    int primary = -1;
    // The line failed under the readout: its silence says nothing of the device.
    bool line_lost = false;
    std::string line_cause;  // line_fault_text of it
};
// What a readout's block shows of the device.
DeviceAnswer answer_of(const CommandBlock& readout);
// A readout by secondary address (selection, REQ_UD2), a silent one repeated as the search
// repeats its silent probes.
// answer_wait_ms: the device's own (apply_answer_wait).
DeviceAnswer read_by_secondary(const BusLine& line, const std::string& secondary, int answer_wait_ms = 0);
// SND_NKE and REQ_UD2 at a primary address, repeated as above.
DeviceAnswer read_by_primary(const BusLine& line, int address, int answer_wait_ms = 0);

// The rates in kBaudRates order, each once.
std::vector<int> distinct_rates(std::vector<int> rates);
