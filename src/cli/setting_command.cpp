#include "cli/setting_command.h"

#include <cstring>
#include <iostream>
#include <memory>

#include "cli/interrupt.h"
#include "mbus/commands/command_block.h"
#include "mbus/commands/device_kind.h"
#include "mbus/commands/parameter_input.h"
#include "mbus/commands/read_back.h"
#include "mbus/link/transact.h"
#include "platform/text.h"

namespace {

std::unique_ptr<CommandBlock> run_on(SerialHandle port, int baud, const BusSettings& settings, const char* command,
                                     const std::string& secondary, int parameter) {
    auto block = std::make_unique<CommandBlock>();
    block->port = port;
    block->baud_rate = baud;
    apply_bus_settings(*block, settings);
    set_command(*block, find_command(command)->kind);  // the callers name rows of the table
    block->secondary_address.set(secondary.c_str());
    block->parameter = parameter;
    run_command(*block);
    return block;
}

// The device read once after the setting's acknowledgement went missing.
int read_back(SettingLine& line, const CommandBlock& setting, std::ostream& out, std::ostream& err) {
    if (setting.kind == CommandKind::set_baud_rate) {
        line.port = line.reopen ? line.reopen(line.context, line.port, setting.parameter) : nullptr;
        if (!line.port) return 1;
        line.baud = setting.parameter;
    }
    auto readout = run_on(line.port, line.baud, line.settings, "GET_DATA", setting.secondary_address.c_str(), 0);
    Text32 shown;
    switch (read_back_setting(setting, *readout, line.baud, shown)) {
        case ReadBack::shows_new_value:
            out << "acknowledgement lost; the device shows the new value\n";
            return 0;
        case ReadBack::shows_other_value:
            err << "tarvo-cli: the device shows " << cp1252_to_utf8(shown.c_str()) << ": the setting was not made\n";
            break;
        case ReadBack::no_answer:
            err << "tarvo-cli: the device does not answer a readout at " << line.baud
                << " bit/s either: whether the setting was made is not known\n";
            break;
        case ReadBack::not_shown:
            err << "tarvo-cli: the device's readout does not show this setting: whether it was made is not known\n";
            break;
    }
    return 1;
}

}  // namespace

int setting_on(SerialHandle port, int baud, const char* command, const std::string& secondary, int parameter,
               std::ostream& out, const BusSettings& settings) {
    auto block = run_on(port, baud, settings, command, secondary, parameter);
    out << block->response.c_str() << '\n';
    return acknowledged_ok(block->outcome) ? 0 : 1;
}

int setting_checked_on(SettingLine& line, const char* command, const std::string& secondary, int parameter,
                       std::ostream& out, std::ostream& err) {
    auto block = run_on(line.port, line.baud, line.settings, command, secondary, parameter);
    out << block->response.c_str() << '\n';
    if (acknowledged_ok(block->outcome)) return 0;
    if (const char* stopped = line_fault_text(block->outcome.line_fault, block->port)) {
        err << "tarvo-cli: the setting stopped: " << stopped << "; whether it was made is not known\n";
        return 1;
    }
    if (!acknowledgement_lost(*block) || interrupted()) return 1;
    return read_back(line, *block, out, err);
}

void add_device_value_options(CLI::App& command, DeviceValue& options, const char* value_name, const char* value_help,
                              BusOptions& bus) {
    add_device_argument(command, options.device, value_name, options.value, value_help);
    add_bus_options(command, bus);
}

void add_force_flag(CLI::App& command, DeviceArgument& device) {
    command.add_flag("--force", device.force, "send it also to a device that is not the temperature converter");
}

bool secondary_at_primary(SerialHandle port, int baud, const BusSettings& settings, int primary,
                          std::string& secondary, std::ostream& err) {
    auto block = std::make_unique<CommandBlock>();
    block->port = port;
    block->baud_rate = baud;
    apply_bus_settings(*block, settings);
    set_command(*block, CommandKind::readout_primary);
    block->parameter = primary;
    run_command(*block);
    if (block->result.readout.telegram_count == 0) {
        err << "tarvo-cli: no data telegram from primary address " << primary
            << ", which would give the device's secondary address: nothing was set\n";
        return false;
    }
    secondary = block->result.readout.header.secondary_address.c_str();
    if (is_device_secondary_address(secondary.c_str())) return true;
    err << "tarvo-cli: the device at primary address " << primary << " gives the secondary address "
        << cp1252_to_utf8(secondary.c_str()) << ", which selects no one device: nothing was set\n";
    return false;
}

namespace {

// The settings that only the temperature converter has, with what the refusal calls them.
struct ConverterSetting {
    const char* command;
    const char* what;
};
constexpr ConverterSetting kConverterSettings[] = {
    {"SND_UD_SET_TEMP", "temperature offset"},
    {"SND_UD_SET_SENSOR", "sensor type"},
};

const char* converter_setting(const char* command) {
    for (const ConverterSetting& s : kConverterSettings) {
        if (std::strcmp(s.command, command) == 0) return s.what;
    }
    return nullptr;
}

}  // namespace

bool refused_for_kind(const char* command, const DeviceTarget& device, const std::string& secondary,
                      std::ostream& err) {
    const char* what = converter_setting(command);
    const DeviceKind kind = device_kind(secondary);
    if (!what || device.force || has_converter_settings(kind)) return false;
    err << "tarvo-cli: ";
    if (device.by_primary()) err << "primary address " << device.primary << " is ";
    err << cp1252_to_utf8(secondary.c_str()) << (device.by_primary() ? ", " : " is ") << "a "
        << device_kind_name(kind) << ", not the temperature converter (PLM, version 30) that has a " << what
        << ": nothing was set (--force sends it all the same)\n";
    return true;
}

int setting_secondary(SerialHandle port, int baud, const BusSettings& settings, const char* command,
                      const DeviceTarget& device, std::string& secondary, std::ostream& err) {
    secondary = device.secondary;
    if (device.by_primary() && !secondary_at_primary(port, baud, settings, device.primary, secondary, err)) return 1;
    return refused_for_kind(command, device, secondary, err) ? kExitUsage : 0;
}

int run_setting(const BusOptions& options, const char* command, const DeviceTarget& device, int parameter,
                void (*after_ok)(std::ostream& err, const SettingDone& done)) {
    // Known from the address given: refused before the line is opened.
    if (!device.by_primary() && refused_for_kind(command, device, device.secondary, std::cerr)) return kExitUsage;
    OpenBus bus = open_bus(options);
    if (!bus.port) return 1;
    std::string secondary;
    if (int refused = setting_secondary(bus.port, bus.baud, bus.settings, command, device, secondary, std::cerr)) {
        serial_close(bus.port);
        if (refused == 1) note_line_used(bus);
        return refused;
    }
    BusOptions reopen_options = options;
    SettingLine line{bus.port, bus.baud, bus.settings, reopen_bus_at, &reopen_options};
    // A setting exchange is not cut short: the device would be left in a state nobody knows.
    install_interrupt_handler("\ntarvo-cli: stopping when this exchange is done (Ctrl-C again quits at once)\n");
    int status = setting_checked_on(line, command, secondary, parameter, std::cout, std::cerr);
    remove_interrupt_handler();
    if (line.port) serial_close(line.port);
    if (status == 1) note_line_used(bus);
    if (status == 0 && after_ok) after_ok(std::cerr, SettingDone{parameter, bus.baud, bus.device});
    std::cout.flush();
    return interrupted() ? kExitInterrupted : status;
}

namespace {
bool g_refused_file = false;
}  // namespace

void note_refused_file() { g_refused_file = true; }
bool refused_file_noted() { return g_refused_file; }
