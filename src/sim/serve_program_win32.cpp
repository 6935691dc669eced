// The program's serving on Windows: no pty there, so the bus is reached through its gateways.
#include <atomic>
#include <csignal>
#include <cstdio>

#include "sim/sim_internal.h"

namespace {

std::atomic<bool> g_stop{false};

void on_signal(int) { g_stop.store(true); }

}  // namespace

int sim_serve_program(SimBus& bus, const std::string&, const std::vector<SimGatewayConfig>& gateways, int line_baud) {
    if (gateways.empty()) {
        std::fprintf(stderr,
                     "tarvo-sim: Windows has no pseudo-terminal: give --tcp PORT or --rfc2217 PORT and open "
                     "tcp:127.0.0.1:PORT or rfc2217:127.0.0.1:PORT as the device\n");
        return 2;
    }
    std::vector<SimGateway> served;
    std::string error;
    for (const SimGatewayConfig& entry : gateways) {
        if (!sim_gateway_listen(served, entry, line_baud, error)) {
            std::fprintf(stderr, "tarvo-sim: %s\n", error.c_str());
            for (SimGateway& gateway : served) sim_gateway_close(gateway);
            return 1;
        }
    }
    sim_print_served(nullptr, served, bus);
    std::fprintf(stderr, "tarvo-sim: %zu devices; open tcp:127.0.0.1:%d as the device; Ctrl+C ends\n",
                 bus.devices.size(), served.front().port);
    std::signal(SIGINT, on_signal);
    std::signal(SIGTERM, on_signal);
    std::signal(SIGBREAK, on_signal);
    sim_gateways_serve(served, bus, g_stop);
    for (SimGateway& gateway : served) sim_gateway_close(gateway);
    return 0;
}
