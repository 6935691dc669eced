// The program's serving on POSIX: the pty, with the gateways in the same loop.
#include <csignal>
#include <cstdio>

#include "sim/sim_internal.h"

namespace {

SimPty g_pty;

void on_signal(int) { sim_pty_request_stop(g_pty); }

}  // namespace

int sim_serve_program(SimBus& bus, const std::string& link, const std::vector<SimGatewayConfig>& gateways,
                      int line_baud) {
    std::string error;
    if (!sim_pty_open(g_pty, link.c_str(), line_baud, error)) {
        std::fprintf(stderr, "tarvo-sim: %s\n", error.c_str());
        return 1;
    }
    for (const SimGatewayConfig& entry : gateways) {
        if (!sim_gateway_listen(g_pty, entry, line_baud, error)) {
            std::fprintf(stderr, "tarvo-sim: %s\n", error.c_str());
            sim_pty_close(g_pty);
            return 1;
        }
    }
    sim_print_served(g_pty.device_path.c_str(), g_pty.gateways, bus);
    std::fprintf(stderr, "tarvo-sim: %zu devices; open %s as the port; Ctrl+C ends\n", bus.devices.size(), link.c_str());

    struct sigaction action {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);

    sim_pty_serve(g_pty, bus);
    sim_pty_close(g_pty);
    return 0;
}
