#pragma once
// The texts of the choice lists, by list position: the core's rates and sensor types
// (mbus/commands/setting_values.h) as the lists show them, in UTF-8.
#include <array>

#include "mbus/commands/setting_values.h"

// "300" .. "38400"
const std::array<const char*, kBaudRateCount>& baud_texts();
// The sensor texts; the index is the sensor type code.
const std::array<const char*, kSensorTypeCount>& sensor_texts();
