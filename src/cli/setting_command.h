#pragma once
// What the four setting commands share: the device argument, the run and the exit status.
#include <ostream>
#include <string>

#include "cli/bus_options.h"

inline constexpr int kExitUsage = 2;

// The secondary address argument (UTF-8) as the core text of one device; explains a refusal
// on err.
bool device_argument(const std::string& text, std::string& secondary, std::ostream& err);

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

// Opens the bus from the options, runs the command, closes; after "OK" calls after_ok.
int run_setting(const BusOptions& options, const char* command, const std::string& secondary, int parameter,
                void (*after_ok)(std::ostream& out, int parameter) = nullptr);
