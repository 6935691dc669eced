// tarvo-cli: the bus commands without windows, for scripts and for looking at telegrams.
#include <CLI/CLI.hpp>

#include <cstdio>

#include "cli/bus_options.h"
#include "cli/hallo_command.h"

int main(int argc, char** argv) {
    CLI::App app{"Tarvostudio command-line tool: M-Bus connection test, search, readout, settings"};
    app.require_subcommand(1);

    BusOptions bus;
    CLI::App* hallo = app.add_subcommand("hallo", "test the connection (SND_NKE to 254)");
    add_bus_options(*hallo, bus);

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        if (e.get_exit_code() == 0) return app.exit(e);
        std::fprintf(stderr, "tarvo-cli: %s\nUsage: tarvo-cli COMMAND [OPTIONS]; see tarvo-cli --help\n", e.what());
        return 2;
    }

    apply_output_options(bus);
    if (hallo->parsed()) return run_hallo(bus);
    return 2;
}
