#include "cli/set_offset_command.h"
#include "cli/cli_command.h"

#include <iostream>

#include "cli/setting_command.h"
#include "mbus/commands/parameter_input.h"
#include "platform/text.h"

int run_set_offset(const BusOptions& options, const DeviceArgument& argument, const std::string& degrees) {
    DeviceTarget device;
    if (!resolve_device(argument, device, std::cerr)) return kExitUsage;
    int tenths = 0;
    if (parse_temperature_offset(utf8_to_cp1252(degrees).c_str(), tenths) != offset_accepted) {
        std::cerr << "tarvo-cli: the temperature offset must be a number of degrees Celsius from -6.4 to +6.4 "
                     "with at most one decimal and an optional unit, such as -1.2 or \"-1.2 °C\", not \""
                  << degrees << "\"\n";
        return kExitUsage;
    }
    return run_setting(options, "SND_UD_SET_TEMP", device, tenths);
}

namespace {

DeviceValue g_set_offset;

void add_set_offset_options(CLI::App& command, CliShared& shared) {
    add_device_value_options(command, g_set_offset, "DEGREES", "-6.4..+6.4 degrees Celsius, such as -1.2", shared.bus);
    add_force_flag(command, g_set_offset.device);
}

int run_set_offset_command(CliShared& shared) { return run_set_offset(shared.bus, g_set_offset.device, g_set_offset.value); }

}  // namespace

const CliCommand kSetOffsetCommand = {"set-offset", "set the temperature converter's offset", add_set_offset_options,
                                      run_set_offset_command, true};
