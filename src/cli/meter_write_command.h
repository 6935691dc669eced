#pragma once
// tarvo-cli reset, set-time and send: application data written to one meter. Each says what it
// will send, frame in hex, before it sends it, and shows the meter's own answer; --dry-run only
// says it.
#include <ostream>
#include <string>

#include "cli/bus_options.h"
#include "cli/device_argument.h"
#include "cli/meter_time.h"
#include "mbus/commands/command_block.h"
#include "platform/text_parse.h"  // hex_text: a frame as the writing commands print it

// What a writing command sends, made from its options before a port is opened.
struct MeterWrite {
    CommandKind kind = CommandKind::send_user_data;
    int parameter = 0;     // reset: the sub-code or kNoSubcode; set-time: date_time_parameter
    UserData user_data{};  // send
    MeterDateTime time{};  // set-time: the date and time sent
    bool now = false;      // set-time: the time is taken when the line is open
    MeterZone zone;
    std::string what;  // "application reset (sub-code 10)", for the statement
};

// The options of each command as a MeterWrite; false, with the reason on err, when they name
// nothing that can be sent (exit 2, nothing sent). Bytes are hex: "10", "0x10", "04 6D 00 2A".
bool reset_write(const std::string& subcode, MeterWrite& write, std::ostream& err);
// time_given: --time was on the command line, so an empty one is refused rather than taken as now.
bool set_time_write(bool now, const std::string& time, const std::string& zone, MeterWrite& write, std::ostream& err,
                    bool time_given = false);
// force: also records that set-address or set-baud would send and verify.
bool send_write(const std::string& ci, const std::string& records, MeterWrite& write, std::ostream& err,
                bool force = false);

// send's device: 254 and 255 by --primary only with --broadcast, and --broadcast only with them.
bool resolve_send_device(const DeviceArgument& argument, bool broadcast, DeviceTarget& target, std::ostream& err);

// The frames the command sends, one a line: "selection: 68 0B ..." unless by primary address,
// then "SND_UD: 68 ...".
void print_frames(const DeviceTarget& device, const MeterWrite& write, std::ostream& out);

// Sends on an open line and reports; set-time then reads the meter once and compares its clock.
// 0 when the meter acknowledged (and, for set-time, shows the time sent or no clock), else 1.
int write_on(SerialHandle port, int baud, const DeviceTarget& device, MeterWrite write, std::ostream& out,
             std::ostream& err, const BusSettings& settings = {});

// The whole command on the line the options name; dry_run prints the frames and opens nothing.
int run_meter_write(const BusOptions& options, const DeviceTarget& device, MeterWrite write, bool dry_run);

// read --reset: the application reset sent in the readout's selection, before its first REQ_UD2.
bool read_reset(bool reset, const std::string& subcode, UserData& before, std::ostream& err);
