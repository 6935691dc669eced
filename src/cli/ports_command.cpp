#include "cli/ports_command.h"
#include "cli/cli_command.h"

#include <cstdio>
#include <iostream>

#include <nlohmann/json.hpp>

#include "serial/port_listing.h"

int ports_on(const std::string& device_root, bool json, std::ostream& out, std::ostream& err) {
    std::vector<PortListing> ports = list_ports(device_root);
    if (json) {
        nlohmann::ordered_json list = nlohmann::ordered_json::array();
        for (const PortListing& p : ports) {
            nlohmann::ordered_json port;
            port["name"] = "COM" + std::to_string(p.number);
            port["device"] = p.device;
            port["state"] = port_state_text(p.state);
            port["adapter"] = p.adapter.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(p.adapter);
            list.push_back(port);
        }
        out << list.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << '\n';
    } else {
        for (const PortListing& p : ports) {
            char line[512];
            std::snprintf(line, sizeof line, "COM%-3d %-24s %-14s %s", p.number, p.device.c_str(),
                          port_state_text(p.state), p.adapter.c_str());
            std::string text = line;
            while (!text.empty() && text.back() == ' ') text.pop_back();
            out << text << '\n';
        }
    }
    out.flush();
    if (!ports.empty()) return 0;
    err << "tarvo-cli: none of the ports COM1..COM32 has a device here (Tarvo.ini, section PORTS, can point a "
           "port at one)\n";
    return 1;
}

int run_ports(bool json) { return ports_on("/dev", json, std::cout, std::cerr); }

namespace {

bool g_ports_json = false;

void add_ports_options(CLI::App& command, CliShared&) { command.add_flag("--json", g_ports_json, "one JSON array"); }

int run_ports_command(CliShared&) { return run_ports(g_ports_json); }

}  // namespace

const CliCommand kPortsCommand = {"ports", "list the ports COM1..COM32 that exist, and whether they are free",
                                  add_ports_options, run_ports_command, false};
