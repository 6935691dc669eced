#pragma once
// The port table: port numbers 1..32 and the device each one names on this machine.
#include <string>

inline constexpr int kPortCount = 32;
inline constexpr const char* kSettingsFile = "Tarvo.ini";
// The chosen port and bus rate in the settings file.
inline constexpr const char* kSettingsSection = "COM";
inline constexpr const char* kPortKey = "port";
inline constexpr const char* kBaudKey = "baudrate";

// The device for port 1..32: the built-in default, or the override "COM<n>" of section
// "PORTS" in the settings file of the current directory.
std::string port_device_path(int port_number);
// The built-in default alone.
const char* default_port_device(int port_number);
