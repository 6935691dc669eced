#include "cli/set_baud_command.h"
#include "cli/cli_command.h"
#include "cli/commissioning_commands.h"

#include <iostream>

#include "cli/commissioning_cli.h"
#include "cli/setting_command.h"
#include "mbus/commands/setting_values.h"
#include "mbus/commands/parameter_input.h"

namespace {

// The device acknowledged at the old rate and listens at the new one from now on. A raw TCP
// gateway talks to the bus at a rate of its own, which no --baud changes.
void say_new_rate(std::ostream& err, const SettingDone& done) {
    const int rate = done.parameter;
    if (rate == done.old_baud) return;
    if (done.device.rfind("tcp:", 0) == 0) {
        err << "The device now talks at " << rate << " bit/s, but the gateway " << done.device
            << " keeps its own rate: set the gateway's bus rate to " << rate << " bit/s to reach the device.\n";
        return;
    }
    err << "The device now talks at " << rate << " bit/s: give --baud " << rate
        << " to reach it (Tarvo.ini is unchanged).\n";
}

}  // namespace

int run_set_baud(const BusOptions& options, const DeviceArgument& argument, const std::string& rate) {
    DeviceTarget device;
    if (!resolve_device(argument, device, std::cerr)) return kExitUsage;
    int value = 0;
    if (!parse_rate_argument(rate, value, std::cerr)) return kExitUsage;
    return run_setting(options, "SET_BAUDRATE", device, value, say_new_rate);
}

namespace {

DeviceValue g_set_baud;

void add_set_baud_options(CLI::App& command, CliShared& shared) {
    add_device_value_options(command, g_set_baud, "RATE", "300 600 1200 2400 4800 9600 19200 38400", shared.bus);
    add_set_baud_all_options(command, shared.commissioning);
    // set-baud --all RATE: the one positional is the rate, and no device is named.
    CommissioningOptions& commissioning = shared.commissioning;
    command.callback([&commissioning] {
        DeviceValue& o = g_set_baud;
        if (commissioning.all) {
            if (!o.value.empty() || !o.device.primary.empty()) {
                throw CLI::ValidationError("--all", "give the rate alone, no device: set-baud --all RATE");
            }
            commissioning.rate = o.device.secondary;
            return;
        }
        if (!o.device.primary.empty() && o.value.empty()) std::swap(o.value, o.device.secondary);
        if (o.value.empty()) throw CLI::RequiredError("RATE");
    });
}

int run_set_baud_command(CliShared& shared) {
    if (shared.commissioning.all) return run_set_baud_all(shared.bus, shared.commissioning);
    return run_set_baud(shared.bus, g_set_baud.device, g_set_baud.value);
}

}  // namespace

const CliCommand kSetBaudCommand = {"set-baud", "switch the device, or with --all every device, to another bus rate",
                                    add_set_baud_options, run_set_baud_command, true};
