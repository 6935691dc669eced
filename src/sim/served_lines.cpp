#include <cstdio>

#include "sim/sim_internal.h"

void sim_print_served(const char* pty_device, const std::vector<SimGateway>& gateways, const SimBus& bus) {
    if (pty_device) std::printf("%s\n", pty_device);
    for (const SimGateway& gateway : gateways) {
        std::printf("%s:127.0.0.1:%d\n", gateway.kind == SimGatewayKind::com_port ? "rfc2217" : "tcp", gateway.port);
    }
    for (const SimDevice& device : bus.devices) {
        std::printf("  %-22s primary %3d  %5d Bd  %s\n", sim_secondary_text(device).c_str(), device.primary,
                    device.baud, device.name.c_str());
    }
    std::fflush(stdout);
}
