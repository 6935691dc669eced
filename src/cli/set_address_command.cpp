#include "cli/set_address_command.h"
#include "cli/cli_command.h"

#include <iostream>

#include "cli/setting_command.h"
#include "mbus/commands/parameter_input.h"

int run_set_address(const BusOptions& options, const DeviceArgument& argument, const std::string& address) {
    DeviceTarget device;
    if (!resolve_device(argument, device, std::cerr)) return kExitUsage;
    int value = 0;
    if (!parse_primary_address(address.c_str(), value)) {
        std::cerr << "tarvo-cli: the primary address must be a whole number from " << kMinPrimaryAddress << " to "
                  << kMaxPrimaryAddress << ", not \"" << address << "\"\n";
        return kExitUsage;
    }
    return run_setting(options, "SET_PRIMARY_ADDRESS", device, value);
}

namespace {

DeviceValue g_set_address;

void add_set_address_options(CLI::App& command, CliShared& shared) {
    add_device_value_options(command, g_set_address, "N", "new primary address, 1..250", shared.bus);
}

int run_set_address_command(CliShared& shared) {
    return run_set_address(shared.bus, g_set_address.device, g_set_address.value);
}

}  // namespace

const CliCommand kSetAddressCommand = {"set-address", "give the device a new primary address", add_set_address_options,
                                       run_set_address_command, true};
