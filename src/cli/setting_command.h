#pragma once
// What the four setting commands share: the device argument, the run and the exit status.
#include <ostream>
#include <string>

#include "cli/bus_options.h"
#include "cli/device_argument.h"

inline constexpr int kExitUsage = 2;
// A refusal that the command's help cannot mend (this build lacks what was asked for): the
// program ends with kExitUsage but points to no help.
inline constexpr int kExitNotInThisBuild = 102;
// A usage error about a file the user named (an inventory refused, an output that is no file):
// its message says what to do, so the run's end points to no help either.
void note_refused_file();
bool refused_file_noted();

// Runs a setting command on an open line and prints its response; 0 for "OK", else 1.
int setting_on(SerialHandle port, int baud, const char* command, const std::string& secondary, int parameter,
               std::ostream& out, const BusSettings& settings = {});

// The line a setting runs on, and how to have it at another rate: reopen closes port and
// returns it open at baud, or nullptr.
struct SettingLine {
    SerialHandle port = nullptr;
    int baud = 0;
    BusSettings settings;
    SerialHandle (*reopen)(void* context, SerialHandle port, int baud) = nullptr;
    void* context = nullptr;
};

// Runs a setting command and prints its response. After "No Answer" or "Unknown" it reads the
// device once (after SET_BAUDRATE at the new rate, the line left there) and says what the
// device shows: 0 when it shows the new value, else 1.
int setting_checked_on(SettingLine& line, const char* command, const std::string& secondary, int parameter,
                       std::ostream& out, std::ostream& err);

// The secondary address of the device at a primary address, from the header of its data
// telegram; settings select the device by it. False, with the reason on err, when none comes.
bool secondary_at_primary(SerialHandle port, int baud, const BusSettings& settings, int primary,
                          std::string& secondary, std::ostream& err);

// True, with the reason on err, for a setting that only the temperature converter has when the
// secondary address (Windows-1252) names another kind of device and device.force is not set.
bool refused_for_kind(const char* command, const DeviceTarget& device, const std::string& secondary,
                      std::ostream& err);
// The secondary address the setting is to select: as given, or read at the primary address;
// 0, or the exit status with the reason on err: 1 when none was read, 2 when refused for the
// device's kind.
int setting_secondary(SerialHandle port, int baud, const BusSettings& settings, const char* command,
                      const DeviceTarget& device, std::string& secondary, std::ostream& err);

// What a setting's "OK" leaves to say: the new value, the rate the command ran at and the
// line's device (a port's path, or a gateway's "tcp:HOST:PORT").
struct SettingDone {
    int parameter;
    int old_baud;
    const std::string& device;
};
// A setting's command line: one device and one value, kept as text and checked by the command,
// which names the allowed range; the value may be negative ("-1.2").
struct DeviceValue {
    DeviceArgument device;
    std::string value;
};
void add_device_value_options(CLI::App& command, DeviceValue& options, const char* value_name, const char* value_help,
                              BusOptions& bus);
// --force of the converter's own settings.
void add_force_flag(CLI::App& command, DeviceArgument& device);

// Opens the bus from the options, runs the command, closes; after "OK" calls after_ok.
int run_setting(const BusOptions& options, const char* command, const DeviceTarget& device, int parameter,
                void (*after_ok)(std::ostream& err, const SettingDone& done) = nullptr);
