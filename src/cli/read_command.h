#pragma once
#include <ostream>
#include <string>

#include "cli/bus_options.h"
#include "cli/decode_command.h"
#include "cli/device_argument.h"
#include "cli/typed_output.h"
#include "mbus/commands/command_block.h"
#include "mbus/commands/readout.h"
#include "platform/wall_clock.h"

// Checks the device, then reads every data telegram of the device and prints its records;
// returns the exit status (2 for a target that names no device: nothing is sent). before: a
// SND_UD sent in the readout's selection before its first REQ_UD2 (read --reset), ci 0 none.
// inventory: a bus inventory whose entry of the device gives its own answer wait.
int run_read(const BusOptions& options, const DeviceArgument& device, DecodeFormat format,
             const UserData& before = {}, const std::string& inventory = "");

// What the JSON document says of the run besides the telegrams.
struct ReadInfo {
    std::string read_at;  // UTC, ISO 8601
    std::string port;     // the device the line was opened on
    int baud = 0;
    std::string secondary;  // UTF-8; empty for a readout by primary address
    int primary = -1;       // the primary address read, -1 for a readout by secondary address
    // "45712309-QQX-20-4" or "primary address 3", for messages.
    std::string device() const;
};

// The readout on an open line; the records on out, what went wrong on err. 0 when every
// telegram was valid, 1 when the readout ended on one that was not (its rows are printed).
// port names the line in JSON; read_at is the time of the run, now when empty.
int read_on(SerialHandle port, int baud, const std::string& secondary, DecodeFormat format, std::ostream& out,
            std::ostream& err, const BusSettings& settings = {}, const std::string& port_name = "",
            const std::string& read_at = "", const UserData& before = {});

// The same by primary address: SND_NKE and REQ_UD2 to that address, without a selection.
int read_primary_on(SerialHandle port, int baud, int primary, DecodeFormat format, std::ostream& out,
                    std::ostream& err, const BusSettings& settings = {}, const std::string& port_name = "",
                    const std::string& read_at = "", const UserData& before = {});

// A readout of every telegram the readout kept: the text as one header line per telegram and
// one readable line per record, the display form as decode's text, JSON and CSV as decode's.
void print_readout(const ReadoutResult& result, const ReadoutOutcome& outcome, DecodeFormat format,
                   const ReadInfo& info, std::ostream& out);
// The JSON document of read --json.
nlohmann::ordered_json read_document(const ReadoutResult& result, const ReadoutOutcome& outcome,
                                     const ReadInfo& info);
// Why the readout ended early, "" when it did not: "no valid data telegram", "data telegram 2
// was invalid", "data telegram 1 answered with application error 8: ...".
std::string readout_failure(const ReadoutResult& result, const ReadoutOutcome& outcome);
// The readout ended on the device's application error (CI 0x70), which is shown as its last
// telegram.
bool refused_by_application(const ReadoutResult& result);
