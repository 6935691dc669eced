// tarvo-sim: simulated M-Bus slaves behind a pseudo-terminal, for trying and testing the tool
// without hardware.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/program.h"
#include "sim/sim.h"

namespace {

void write_log_line(void* context, const char* line) {
    auto* file = static_cast<std::FILE*>(context);
    std::fprintf(file, "%s\n", line);
    std::fflush(file);
}

constexpr const char* kFooter = R"(
Faults (--fault, repeatable; each fault draws from its own generator seeded by --seed):
  drop:RATE[:DEVICE]       the answer is lost on the line
  checksum:RATE[:DEVICE]   a frame's checksum is wrong
  noise:RATE[:DEVICE]      1 to 3 noise bytes before or inside the answer
  chunked:RATE[:DEVICE]    the answer comes in chunks of 1 to 8 bytes with pauses
  late:RATE[:DEVICE]       the answer is complete just before the tool's last read
  endless-more:DEVICE      every telegram of the device announces more records
  duplicate:DEVICE         a second device with the same secondary address
  mute-after-select:DEVICE acknowledges its selection, never answers REQ_UD2
  keeps-time:DEVICE        acknowledges a new date and time, keeps its clock
RATE is a probability from 0 to 1; DEVICE is a device's name or its 8-digit number.

Several answers to one request meet on the line as on a real bus: a space bit of any
device wins (bitwise AND), with --skew bit times between their starts.
Device files are JSON, described in the manual page tarvo-sim(1) (man tarvo-sim);
--print-demo prints the demo devices as an example of one.)";

}  // namespace

int main(int argc, char** argv) {
    const std::string name = program_file_name(argc > 0 ? argv[0] : nullptr, "tarvo-sim");
    CLI::App app{"tarvo-sim: simulated M-Bus slaves behind a pseudo-terminal", name};
    app.set_version_flag("--version", version_line(name), "print the program's name and version and exit");
    std::string link = "./tarvo-bus";
    std::string devices_file;
    std::string log_file;
    bool demo = false;
    bool print_demo = false;
    int generate = 0;
    uint64_t seed = 1;
    int baud = 2400;
    bool wire_time = false;
    int response_bits = -1;
    bool echo = false;
    bool hex_ids = false;
    int generate_primary = -1;
    std::vector<int> generate_rates;
    int skew = 0;
    std::vector<std::string> faults;
    int tcp_port = -1;
    int rfc2217_port = -1;
    std::string gateway_pacing = "whole";

    app.add_option("--link", link, "symbolic link to the device that the tool opens as its port")
        ->capture_default_str();
    auto* file_option = app.add_option("--devices", devices_file, "devices from a JSON file");
    auto* demo_option = app.add_flag("--demo", demo, "the demo devices (the default)");
    auto* generate_option =
        app.add_option("--generate", generate, "N generated devices with distinct numbers")->check(CLI::Range(1, 250));
    file_option->excludes(demo_option, generate_option);
    demo_option->excludes(generate_option);
    app.add_option("--seed", seed, "seed of --generate and of the faults")->capture_default_str();
    app.add_option("--baud", baud, "rate of the devices whose file names none")
        ->check(CLI::IsMember(std::vector<int>(std::begin(kSimBaudRates), std::end(kSimBaudRates))))
        ->capture_default_str();
    app.add_flag("--wire-time", wire_time, "answers at line speed after a response delay, not at once");
    app.add_option("--response-bits", response_bits,
                   "with --wire-time: every answer starts this many bit times after the request (default: drawn "
                   "from 11..330 bit times + 50 ms)")
        ->check(CLI::Range(11, 100000));
    app.add_flag("--echo", echo, "the line sends every request back before any answer, as some level converters do");
    app.add_flag("--hex-ids", hex_ids, "--generate also draws the digits a..e");
    app.add_option("--primary", generate_primary, "--generate puts every device at this primary address (0: as from the factory)")
        ->check(CLI::Range(0, 250))
        ->needs(generate_option);
    app.add_option("--rates", generate_rates, "--generate deals the devices over these rates in turn, such as 2400,9600")
        ->delimiter(',')
        ->check(CLI::IsMember(std::vector<int>(std::begin(kSimBaudRates), std::end(kSimBaudRates))))
        ->needs(generate_option);
    app.add_option("--skew", skew, "colliding answers start up to this many bit times apart")
        ->check(CLI::Range(0, 22))
        ->capture_default_str();
    app.add_option("--fault", faults, "inject a fault (see below)");
    app.add_option("--tcp", tcp_port, "also serve the bus as a raw TCP gateway on 127.0.0.1:PORT (0: any free port)")
        ->check(CLI::Range(0, 65535));
    app.add_option("--rfc2217", rfc2217_port, "also serve it as an RFC 2217 gateway on 127.0.0.1:PORT (0: any free port)")
        ->check(CLI::Range(0, 65535));
    app.add_option("--gateway-pacing", gateway_pacing,
                   "how the gateways forward an answer: whole (as the bus gives it), bytes (each byte on its own at "
                   "the wire's pace) or chunks (random sizes after random pauses)")
        ->check(CLI::IsMember({"whole", "bytes", "chunks"}))
        ->capture_default_str();
    app.add_option("--log", log_file, "write every request and answer to this file");
    app.add_flag("--print-demo", print_demo, "print the demo device file and exit");
    app.footer(kFooter);

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        if (e.get_exit_code() == 0) return app.exit(e);
        std::fprintf(stderr, "%s: %s\nSee '%s --help'.\n", name.c_str(), e.what(), name.c_str());
        return 2;
    }
    if (print_demo) {
        std::printf("%s\n", sim_demo_devices_json());
        return 0;
    }

    SimBus bus;
    bus.seed = seed;
    bus.rng = seed;
    bus.wire_time = wire_time;
    bus.response_bits = response_bits;
    bus.echo = echo;
    bus.skew_bits = skew;
    std::string error;
    bool loaded = true;
    if (!devices_file.empty()) {
        loaded = sim_load_device_file(bus, devices_file.c_str(), baud, error);
    } else if (generate > 0) {
        loaded = sim_generate_bus(bus, generate, seed, baud, error, hex_ids);
        sim_set_bus_addressing(bus, generate_primary, generate_rates);
    } else {
        sim_demo_bus(bus, baud);
    }
    if (!loaded) {
        std::fprintf(stderr, "tarvo-sim: %s\n", error.c_str());
        return 2;
    }
    for (const std::string& fault : faults) {
        if (!sim_add_fault(bus, fault.c_str(), error)) {
            std::fprintf(stderr, "tarvo-sim: %s\n", error.c_str());
            return 2;
        }
    }

    std::FILE* log = nullptr;
    if (!log_file.empty()) {
        log = std::fopen(log_file.c_str(), "w");
        if (!log) {
            std::perror(("tarvo-sim: cannot write " + log_file).c_str());
            return 1;
        }
        sim_set_log(bus, write_log_line, log);
    }

    int line_baud = bus.devices.empty() ? baud : bus.devices.front().baud;
    std::vector<SimGatewayConfig> gateways;
    SimGatewayPacing pacing = SimGatewayPacing::whole;
    sim_parse_gateway_pacing(gateway_pacing, pacing);
    if (tcp_port >= 0) gateways.push_back({SimGatewayKind::raw_tcp, tcp_port, pacing});
    if (rfc2217_port >= 0) gateways.push_back({SimGatewayKind::com_port, rfc2217_port, pacing});
    int status = sim_serve_program(bus, link, gateways, line_baud);
    if (log) std::fclose(log);
    return status;
}
