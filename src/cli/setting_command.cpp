#include "cli/setting_command.h"

#include <iostream>
#include <memory>

#include "cli/interrupt.h"
#include "mbus/commands/command_block.h"
#include "mbus/commands/parameter_input.h"
#include "platform/text.h"

bool device_argument(const std::string& text, std::string& secondary, std::ostream& err) {
    secondary = utf8_to_cp1252(text);
    if (is_device_secondary_address(secondary.c_str())) return true;
    err << "tarvo-cli: \"" << text
        << "\" does not name one device: give its secondary address as search prints it, 8 digits (0-9, a-e; "
           "no wildcard f), the manufacturer, the version and the medium, such as 12345678-ABC-1-7\n";
    return false;
}

int setting_on(SerialHandle port, int baud, const char* command, const std::string& secondary, int parameter,
               std::ostream& out, const BusSettings& settings) {
    auto block = std::make_unique<CommandBlock>();
    block->port = port;
    block->baud_rate = baud;
    apply_bus_settings(*block, settings);
    block->command.set(command);
    block->secondary_address.set(secondary.c_str());
    block->parameter = parameter;
    run_command(*block);
    out << block->response.c_str() << '\n';
    return block->response == "OK" ? 0 : 1;
}

int run_setting(const BusOptions& options, const char* command, const std::string& secondary, int parameter,
                void (*after_ok)(std::ostream& out, int parameter)) {
    OpenBus bus = open_bus(options);
    if (!bus.port) return 1;
    // A setting exchange is not cut short: the device would be left in a state nobody knows.
    install_interrupt_handler("\ntarvo-cli: stopping when this exchange is done (Ctrl-C again quits at once)\n");
    int status = setting_on(bus.port, bus.baud, command, secondary, parameter, std::cout, bus.settings);
    remove_interrupt_handler();
    serial_close(bus.port);
    if (status == 1) note_line_used(bus);
    if (status == 0 && after_ok) after_ok(std::cout, parameter);
    std::cout.flush();
    return interrupted() ? kExitInterrupted : status;
}
