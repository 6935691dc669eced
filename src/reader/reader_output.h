#pragma once
// Where a bus's readouts and pass summaries go: the store is one output, a publisher may be
// another. Every call comes from the service's one writer thread, in the order the buses made
// them; an output that returns false has failed for good and the service stops, saying so.
#include <cstdint>
#include <memory>
#include <string>

#include "mbus/commands/command_block.h"
#include "mbus/commands/readout.h"
#include "mbus/commissioning/bus_reading.h"
#include "mbus/commissioning/line_health.h"
#include "reader/reader_config.h"
#include "reader/reader_log.h"

struct PassReport {
    std::string bus;   // the bus's name in the config
    std::string port;  // its device
    int pass = 0;      // 1, 2, ... of this bus since the service started
    std::string started_at, ended_at;  // UTC, ISO 8601; ended_at empty at the start
    int count = 0, read = 0, failed = 0;
    bool line_lost = false;
    int64_t late_ms = 0;       // the pass started this much after it was due
    int64_t predicted_ms = -1;  // before it began
    int64_t measured_ms = 0;    // at its end
    // At its end: every exchange of the pass counted, per device and for the bus.
    std::shared_ptr<const LineHealth> health;
};

// One meter in one pass: every readout its recipe made, in one result, the telegrams numbered
// on in the order they came.
struct MeterReading {
    std::string bus, port;
    int pass = 0;
    int index = 0, count = 0;  // 1..count within the pass
    BusDevice device;
    int baud = 0;
    std::string read_at;
    std::unique_ptr<ReadoutResult> result;
    ReadoutOutcome outcome;
    std::string failure;  // "" when read whole
    bool budgeted = false;  // the recipe's full readouts, not the plainer ones between
};

class ReaderOutput {
public:
    virtual ~ReaderOutput() = default;
    virtual const char* name() const = 0;
    // false with the reason in error.
    virtual bool pass_started(const PassReport& pass, std::string& error) = 0;
    virtual bool reading(const MeterReading& reading, std::string& error) = 0;
    virtual bool pass_ended(const PassReport& pass, std::string& error) = 0;
    // A config read again (SIGHUP), between the events before and after it.
    virtual void reloaded(const ReaderConfig&) {}
    // No more events: the service ends.
    virtual void finish() {}
};

// The database of readings (docs/sqlite.md), pass times in pass_times; nullptr with the reason.
std::unique_ptr<ReaderOutput> open_store_output(const std::string& path, std::string& error);
// Each readout appended as one JSON line, as tarvo-cli read-bus --json-lines prints it.
std::unique_ptr<ReaderOutput> open_json_lines_output(const std::string& path, std::string& error);
// The readings, the passes and each device's health published over MQTT (docs/mqtt.md) while
// the config has [mqtt]; a reload with other settings starts the publisher again. nullptr in
// a build without MQTT.
std::unique_ptr<ReaderOutput> open_mqtt_output(const ReaderConfig& config, const ReaderLog& log);
