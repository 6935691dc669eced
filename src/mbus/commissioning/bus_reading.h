#pragma once
// Reading a whole bus, once or pass after pass: every device in turn at its own rate, by
// primary address where that names it alone, else by secondary selection. The readings go to
// the caller's hooks as they are made; this layer keeps none of them and stores nothing.
#include <cstdint>
#include <string>
#include <vector>

#include "mbus/commands/command_block.h"
#include "mbus/commands/readout.h"
#include "mbus/commissioning/bus_line.h"
#include "mbus/commissioning/inventory.h"
#include "mbus/commissioning/line_health.h"

struct BusDevice {
    std::string secondary;  // secondary address text (Windows-1252), as the search shows it
    int primary = -1;       // the address it is read at; -1: by secondary selection
    int baud = 0;           // its rate; 0: the line's
    std::string note;       // UTF-8, the inventory's free text
    int answer_wait_ms = 0; // its own, learned; 0: the timing's window
    // A rate change sent and not verified: silent at baud, it may answer at this rate. 0: none.
    int pending_baud = 0;
};

// Keeps the primary address of the devices that hold one of 0..250 alone; the others are
// read by secondary selection.
void choose_addressing(std::vector<BusDevice>& devices);

// The devices of an inventory, with the addressing chosen.
std::vector<BusDevice> bus_devices_of(const Inventory& inventory);

// One device's readout in one pass, as handed to the hooks.
struct DeviceReading {
    int pass = 0;   // 1, 2, ...
    int index = 0;  // 1..count within the pass
    int count = 0;
    const BusDevice* device = nullptr;
    int baud = 0;
    std::string read_at;  // from the plan's wall clock, when its readout began
    const ReadoutResult* result = nullptr;
    ReadoutOutcome outcome;
    std::string failure;  // "" when read whole, else "no answer", "collision or noise: ..."
    // Read by primary address, another device answered (this secondary address): failure says
    // so, and its records are not handed over (result nullptr).
    std::string answered_by;
};

struct PassStart {
    int pass = 0;
    std::string started_at;
    int64_t late_ms = 0;  // > 0: the previous pass overran the interval by this much
    // The line was lost in the pass before and re-opened for this one (reopen_lost_line):
    // reopened when it opened, else reopen_failed and the pass ends at its first device.
    bool reopened = false;
    bool reopen_failed = false;
};
struct PassEnd {
    int pass = 0;
    std::string ended_at;
    int count = 0;   // devices the pass was to read
    int read = 0;    // devices read whole and taken by the device_read hook
    int failed = 0;  // devices not read whole, or whose reading the hook did not take
    bool line_lost = false;
    const LineHealth* health = nullptr;  // the pass's counters, per device and for the bus
};

// What the caller does with the readings. A hook that returns false ends the run there (its
// storage failed); null hooks are skipped.
struct BusReadingHooks {
    bool (*pass_started)(void* context, const PassStart& pass) = nullptr;
    // Before a device's readout: pass, index, count, device and baud are set.
    void (*device_starting)(void* context, const DeviceReading& reading) = nullptr;
    bool (*device_read)(void* context, const DeviceReading& reading) = nullptr;
    bool (*pass_ended)(void* context, const PassEnd& pass) = nullptr;
    void* context = nullptr;
};

struct BusReadingPlan {
    std::vector<BusDevice> devices;
    int64_t interval_ms = 0;  // between the starts of two passes; 0: passes back to back
    int passes = 1;           // 0: until stopped
    std::string (*wall_now)() = nullptr;  // UTC ISO 8601 for the times handed over
    const StopToken* stop = nullptr;      // asked before each device and while waiting
    // A lost line ends its pass only: the next pass opens it again (line.reopen), as a logger
    // that outlives a gateway's restart must. false: a lost line ends the run.
    bool reopen_lost_line = false;
};

struct BusReadingOutcome {
    int passes = 0;   // passes begun
    int read = 0;     // device readouts read whole and taken by the hook, over every pass
    int failed = 0;
    LineLoss line_lost;         // after N of the pass's devices
    bool stopped = false;       // the stop ended it
    bool hook_failed = false;
    bool every_device_read() const { return passes > 0 && failed == 0 && !line_lost && !hook_failed; }
};

// The passes of the plan; a device that fails is handed over with its failure and the pass
// goes on, a lost line ends the run (or, with reopen_lost_line, its pass). Waits on the clock of platform/clock.h: each pass starts
// one interval after the start of the one before, or at once when that has passed.
BusReadingOutcome read_bus(BusLine& line, const BusReadingPlan& plan, const BusReadingHooks& hooks);

// "another device answers at primary N (<its secondary address>)"
std::string another_device_text(int primary, const std::string& shown);

// Why a readout did not read the device whole ("" when it did), from what it kept.
std::string readout_failure_text(const ReadoutResult& result, const ReadoutOutcome& outcome);

// Nothing came back at all: no telegram, and no bytes refused. A device with a pending rate is
// then read at that rate too, and when it stays silent there, its failure names both rates.
bool heard_nothing(const ReadoutResult& result);
std::string silent_at_both_rates_text(int listed, int pending);
