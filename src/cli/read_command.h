#pragma once
#include <ostream>
#include <string>

#include "cli/bus_options.h"
#include "cli/decode_command.h"
#include "mbus/commands/command_block.h"

// The device to read: its secondary address or its primary address (texts as given, UTF-8);
// exactly one of them.
struct ReadTarget {
    std::string secondary;
    std::string primary;
};

// Checks the target, then reads every data telegram of the device and prints its records;
// returns the exit status (2 for a target that names no device: nothing is sent).
int run_read(const BusOptions& options, const ReadTarget& target, DecodeFormat format);

// The readout on an open line; the records on out, what went wrong on err. 0 when every
// telegram was valid, 1 when the readout ended on one that was not (its rows are printed).
int read_on(SerialHandle port, int baud, const std::string& secondary, DecodeFormat format, std::ostream& out,
            std::ostream& err, const BusSettings& settings = {});

// The same by primary address: SND_NKE and REQ_UD2 to that address, without a selection.
int read_primary_on(SerialHandle port, int baud, int primary, DecodeFormat format, std::ostream& out,
                    std::ostream& err, const BusSettings& settings = {});

// The rows of a readout in the forms of `decode`, under the header of the last telegram.
void print_readout(const ReadoutResult& result, DecodeFormat format, std::ostream& out);
