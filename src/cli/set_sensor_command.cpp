#include "cli/set_sensor_command.h"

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
