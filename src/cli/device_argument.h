#pragma once
// How every tarvo-cli command that addresses one device takes it: a secondary address as the
// search prints it (the manufacturer in any case), the 16 hex digits that libmbus prints, or
// --primary N. One call adds it to a command; one call checks what was given.
#include <ostream>
#include <string>

#include <CLI/CLI.hpp>

// The texts as given on the command line (UTF-8), at most one of them non-empty.
struct DeviceArgument {
    std::string secondary;
    std::string primary;
    bool force = false;  // --force: a converter-only setting goes to any kind of device
};

// The device a command is to address: by its secondary address (the core's text, as
// format_secondary_address writes it) or by its primary address (secondary empty).
struct DeviceTarget {
    std::string secondary;
    int primary = -1;
    bool force = false;
    bool by_primary() const { return secondary.empty(); }
    // "45712309-QQX-20-4" or "primary address 5", UTF-8, for messages.
    std::string name() const;
};

// Adds the positional SECONDARY and --primary N to the command.
void add_device_argument(CLI::App& command, DeviceArgument& argument);
// The same, then a value the command needs after the device (set-baud's RATE): with --primary
// the one positional given is the value. A missing value is the parser's usage error.
void add_device_argument(CLI::App& command, DeviceArgument& argument, const char* value_name,
                         std::string& value, const char* value_help);

// Checks what was given; false, with the forms named on err, when it names no one device.
bool resolve_device(const DeviceArgument& argument, DeviceTarget& target, std::ostream& err);

// One secondary address text, in either form, as the core's text; false when it is neither.
bool parse_device_secondary(const std::string& text, std::string& secondary);
