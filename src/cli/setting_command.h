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

// Opens the bus from the options, runs the command, closes; after "OK" calls after_ok.
int run_setting(const BusOptions& options, const char* command, const std::string& secondary, int parameter,
                void (*after_ok)(std::ostream& out, int parameter) = nullptr);
