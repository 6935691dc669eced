#include "cli/read_command.h"

#include <iostream>
#include <memory>

#include "cli/interrupt.h"
#include "cli/setting_command.h"
#include "mbus/commands/executor_state.h"
#include "platform/text.h"

int read_on(SerialHandle port, int baud, const std::string& secondary, DecodeFormat format, std::ostream& out,
            std::ostream& err, const BusSettings& settings) {
    auto block = std::make_unique<CommandBlock>();
    block->port = port;
    block->baud_rate = baud;
    apply_bus_settings(*block, settings);
    block->command.set("GET_DATA");
    block->secondary_address.set(secondary.c_str());
    auto state = std::make_unique<ExecutorState>();
    run_command(*block, *state);
    const ReadoutOutcome outcome = state->readout;
    if (outcome.telegrams > 0) print_readout(block->result.readout, format, out);
    out.flush();
    if (outcome.valid) return 0;
    std::string device = cp1252_to_utf8(secondary);
    if (outcome.telegrams == 0) {
        err << "tarvo-cli: no valid data telegram from " << device << "\n";
    } else {
        err << "tarvo-cli: data telegram " << outcome.telegrams + 1 << " from " << device
            << " was invalid; the records of the " << outcome.telegrams << " before it are shown\n";
    }
    return 1;
}

int run_read(const BusOptions& options, const std::string& secondary, DecodeFormat format) {
    std::string device = utf8_to_cp1252(secondary);
    if (device.size() >= Text32::capacity) {
        std::cerr << "tarvo-cli: \"" << secondary << "\" is too long for a secondary address\n";
        return kExitUsage;
    }
    OpenBus bus = open_bus(options);
    if (!bus.port) return 1;
    install_interrupt_handler("\ntarvo-cli: stopping when the readout is done (Ctrl-C again quits at once)\n");
    int status = read_on(bus.port, bus.baud, device, format, std::cout, std::cerr, bus.settings);
    remove_interrupt_handler();
    serial_close(bus.port);
    return interrupted() ? kExitInterrupted : status;
}
