#include "cli/set_address_command.h"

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
