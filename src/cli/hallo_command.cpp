#include "cli/hallo_command.h"

#include <cstdio>
#include <memory>

#include "mbus/commands/command_block.h"

int run_hallo(const BusOptions& options) {
    OpenBus bus = open_bus(options);
    if (!bus.port) return 1;
    auto block = std::make_unique<CommandBlock>();
    block->port = bus.port;
    block->baud_rate = bus.baud;
    block->command.set("HALLO");
    run_command(*block);
    serial_close(bus.port);
    std::printf("%s\n", block->response.c_str());
    // "Unknown": something answered, which the window program shows as a working connection.
    return block->response == "No Answer" ? 1 : 0;
}
