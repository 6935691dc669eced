#pragma once
// What a device is: one of the maker's two converter modules or any other meter. Every layer
// asks here: the window program's parameter view, the read-back of a setting, tarvo-cli's
// guards and the bus inventory.
#include <optional>
#include <string_view>

struct ReadoutResult;

enum class DeviceKind : int {
    temperature_converter,  // temperature to M-Bus: manufacturer PLM, version 30
    pulse_converter,        // S0 pulses to M-Bus: manufacturer PLM, version 10
    meter,                  // any other device
};
inline constexpr int kDeviceKinds = 3;

// The kind of a secondary address in the search's form ("12345678-PLM-30-2", Windows-1252):
// "PLM-30" anywhere, exact bytes, is the temperature converter; otherwise "PLM-10" the pulse
// converter; otherwise a meter. The empty text is a meter.
DeviceKind device_kind(std::string_view secondary_address);
// The kind the device itself shows: the secondary address of the readout's header. For a
// device named by its primary address alone; a readout without a valid telegram is a meter.
DeviceKind device_kind(const ReadoutResult& readout);

// The stable English name, as the bus inventory stores it and the tool prints it:
// "temperature-converter", "pulse-converter" or "meter".
const char* device_kind_name(DeviceKind kind);
// The kind of a name that device_kind_name gives, exact; nothing for any other text.
std::optional<DeviceKind> device_kind_named(std::string_view name);

// True for the kind that holds the converter-only settings, the temperature offset and the
// sensor type; they are sent to no other device.
bool has_converter_settings(DeviceKind kind);
