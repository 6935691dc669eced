#include "cli/set_baud_command.h"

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
