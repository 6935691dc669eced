#include "cli/set_sensor_command.h"
#include "cli/cli_command.h"

#include <iostream>

#include "cli/setting_command.h"
#include "mbus/commands/setting_values.h"
#include "mbus/commands/parameter_input.h"
#include "platform/text.h"

int run_set_sensor(const BusOptions& options, const DeviceArgument& argument, const std::string& sensor) {
    DeviceTarget device;
    if (!resolve_device(argument, device, std::cerr)) return kExitUsage;
    int code = 0;
    if (!parse_sensor_type(utf8_to_cp1252(sensor).c_str(), code)) {
        std::cerr << "tarvo-cli: the sensor type must be a code from 0 to " << kSensorTypeCount - 1
                  << " or one of these texts, not \"" << sensor << "\":\n";
        for (int i = 0; i < kSensorTypeCount; ++i) std::cerr << "  " << i << "  " << cp1252_to_utf8(kSensorTypes[i]) << "\n";
        return kExitUsage;
    }
    return run_setting(options, "SND_UD_SET_SENSOR", device, code);
}

namespace {

DeviceValue g_set_sensor;

void add_set_sensor_options(CLI::App& command, CliShared& shared) {
    add_device_value_options(command, g_set_sensor, "CODE|TEXT", "0..11 or the sensor text", shared.bus);
    add_force_flag(command, g_set_sensor.device);
}

int run_set_sensor_command(CliShared& shared) { return run_set_sensor(shared.bus, g_set_sensor.device, g_set_sensor.value); }

}  // namespace

const CliCommand kSetSensorCommand = {"set-sensor", "set the temperature converter's sensor type", add_set_sensor_options,
                                      run_set_sensor_command, true};
