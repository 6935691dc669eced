// Bus time of a full search and of readouts, against the time the transaction rules prescribe
// for exactly the exchanges made: the settling delay after each write plus every pause between
// read attempts (the request's wire time overlaps the settling delay; a late answer adds the
// pauses waited for it). Run by hand:
//
//   bus_time_bench [--virtual] [--baud RATE]... [--bus demo|N]... [--seed S] [--readouts K]
//                  [--retries N] [--retries-always] [--fault DESCRIPTION]... [--scan-primary [--full]]
//                  [--line pty|tcp|tcp-bytes|tcp-chunks] [--spread] [--classes]
//
// --fault adds a simulator fault to every bus, such as duplicate:48801166 (two devices with one
// secondary address: the walk's cost below the fixed number).
// --virtual runs on a virtual clock with the simulated bus in-process (exchange counts for any
// size in seconds); otherwise the simulated bus serves a pty with --wire-time and the real
// serial layer talks to it in real time, or with --line tcp through its raw TCP gateway
// (tcp-bytes: the gateway writes each byte on its own, tcp-chunks: in random chunks).
// --scan-primary measures the scan of primary addresses 0..250 instead of the search; --full
// sends its REQ_UD2 at every address, also after a silent SND_NKE.
// --spread draws every generated number on its own, instead of most sharing leading digits
// with an earlier one (the generator's default, as numbers from one batch of meters do).
// --classes prints, below each search or scan, its exchanges by class (request and answer):
// how many, the mean time from the request to the next one, and the least time.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "mbus/commands/bus_settings.h"
#include "mbus/commands/command_block.h"
#include "mbus/commands/primary_scan.h"
#include "mbus/commands/search.h"
#include "mbus/commands/search_follower.h"
#include "platform/clock.h"
#include "platform/debug.h"
#include "platform/hooks.h"
#include "sim/sim.h"

namespace {

// Every sleep of the command thread is a prescribed wait: settling delays, read pauses and
// the 1 ms pause after a collision.
struct BusClock {
    bool virtual_time = false;
    int64_t virtual_now = 0;
    int64_t prescribed_ms = 0;
    std::thread::id command_thread;
    ClockHooks hooks{};

    static int64_t now(void* c) {
        auto* self = static_cast<BusClock*>(c);
        if (self->virtual_time) return self->virtual_now;
        using namespace std::chrono;
        return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
    }
    static void sleep(void* c, int ms) {
        auto* self = static_cast<BusClock*>(c);
        if (std::this_thread::get_id() == self->command_thread) self->prescribed_ms += ms;
        if (self->virtual_time) {
            self->virtual_now += ms;
        } else if (ms > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        }
    }
    void install(bool virtual_clock) {
        virtual_time = virtual_clock;
        command_thread = std::this_thread::get_id();
        hooks = {now, sleep, this};
        set_clock_hooks(&hooks);
    }
};

struct Measure {
    int exchanges = 0;
    int64_t wall_ms = 0;  // the clock's own time: real, or virtual
    int64_t prescribed_ms = 0;
};

// The least time EN 13757-2 allows for the exchanges made, for fast timing: the request's
// wire time, then for an answer 11 bit times of turnaround and its wire time, for silence
// 330 bit times + 50 ms.
int g_exchanges = 0;
int g_baud = 2400;
double g_least_ms = 0;
double bits_ms(double bits) { return bits * 1000.0 / g_baud; }

// Per exchange class (the request's kind and what came back): how many, the time from its
// request to the next one, and the least time of the same exchanges.
struct ExchangeClass {
    std::string name;
    int count = 0;
    int64_t ours_ms = 0;
    double least_ms = 0;
};
std::vector<ExchangeClass> g_classes;
struct OpenExchange {
    bool open = false;
    std::string request;
    std::string answer;
    int64_t sent_at = 0;
    double least_ms = 0;
} g_open;
BusClock* g_clock = nullptr;

std::string request_kind(const uint8_t* bytes, int count) {
    if (count == 5 && bytes[0] == 0x10) {
        if (bytes[1] == 0x40) return bytes[2] == 0xFF ? "SND_NKE broadcast" : "SND_NKE";
        if ((bytes[1] & 0xDF) == 0x5B) return "REQ_UD2";
    }
    if (count > 6 && bytes[0] == 0x68 && bytes[6] == 0x52) return "SELECT";
    return "other";
}

std::string answer_kind(const uint8_t* bytes, int count) {
    if (count == 0) return "silent";
    if (count == 1 && bytes[0] == 0xE5) return "E5";
    if (count >= 6 && bytes[0] == 0x68 && bytes[1] + 6 == count) {
        unsigned sum = 0;
        for (int i = 4; i < count - 2; ++i) sum += bytes[i];
        if (static_cast<uint8_t>(sum) == bytes[count - 2] && bytes[count - 1] == 0x16) return "frame";
    }
    return "garbled";
}

void close_exchange(int64_t now) {
    if (!g_open.open) return;
    g_open.open = false;
    std::string name = g_open.request + ", " + (g_open.answer.empty() ? std::string("nothing read") : g_open.answer);
    auto it = std::find_if(g_classes.begin(), g_classes.end(), [&](const ExchangeClass& c) { return c.name == name; });
    if (it == g_classes.end()) {
        g_classes.push_back({name});
        it = g_classes.end() - 1;
    }
    ++it->count;
    it->ours_ms += now - g_open.sent_at;
    it->least_ms += g_open.least_ms;
}

int64_t clock_now();

void count_exchange(void*, const char* label, const uint8_t* bytes, int count) {
    if (label[0] == 'T') {
        ++g_exchanges;
        double wire = bits_ms(11.0 * count);
        g_least_ms += wire;
        int64_t now = clock_now();
        close_exchange(now);
        g_open = {true, request_kind(bytes, count), "", now, wire};
    } else {
        double least = count > 0 ? bits_ms(11.0 + 11.0 * count) : bits_ms(330) + 50;
        g_least_ms += least;
        g_open.least_ms += least;
        g_open.answer = answer_kind(bytes, count);
    }
}

int64_t clock_now() { return g_clock ? BusClock::now(g_clock) : 0; }

Measure run_measured(BusClock& clock, CommandBlock& block) {
    g_clock = &clock;
    g_exchanges = 0;
    int64_t prescribed_before = clock.prescribed_ms;
    g_least_ms = 0;
    g_baud = block.baud_rate;
    int64_t start = BusClock::now(&clock);
    run_command(block);
    close_exchange(BusClock::now(&clock));
    Measure m{g_exchanges, BusClock::now(&clock) - start, clock.prescribed_ms - prescribed_before};
    // Fast timing is measured against the least time, not against its own waits.
    if (block.timing == TimingMode::fast) m.prescribed_ms = static_cast<int64_t>(g_least_ms + 0.5);
    return m;
}

struct Row {
    std::string bus;
    int devices = 0;
    int baud = 0;
    bool virtual_clock = false;
    const char* line = "";
    int found = 0;
    SearchResult summary;  // the search's repeats and whether it may be incomplete
    Measure search;
    Measure readouts;
    int readout_count = 0;
    std::vector<ExchangeClass> classes;  // of the search or scan
};

// Eight decimal digits each, drawn on their own and all different.
void spread_numbers(SimBus& bus, uint64_t seed) {
    std::mt19937_64 rng(seed);
    std::uniform_int_distribution<uint32_t> digits(0, 99999999);
    std::vector<uint32_t> drawn;
    for (SimDevice& device : bus.devices) {
        uint32_t number;
        do {
            number = digits(rng);
        } while (std::find(drawn.begin(), drawn.end(), number) != drawn.end());
        drawn.push_back(number);
        for (int k = 0; k < 4; ++k, number /= 100) device.id[k] = static_cast<uint8_t>((number % 100 / 10) << 4 | number % 10);
    }
}

// The seed draws the numbers and the faults, as tarvo-sim's --seed does.
bool make_bus(SimBus& bus, const std::string& name, int baud, uint64_t seed, bool spread) {
    bus.seed = seed;
    bus.rng = seed;
    if (name == "demo") {
        sim_demo_bus(bus, baud);
        return true;
    }
    std::string error;
    if (!sim_generate_bus(bus, std::atoi(name.c_str()), seed, baud, error)) {
        std::fprintf(stderr, "bus_time_bench: %s\n", error.c_str());
        return false;
    }
    if (spread) spread_numbers(bus, seed);
    return true;
}

// How the bench drives the bus.
struct Drive {
    bool scan_primary = false;
    bool full = false;
    bool over_tcp = false;
    SimGatewayPacing pacing = SimGatewayPacing::whole;  // of the TCP gateway
    bool spread = false;
    BusSettings settings;
    std::vector<std::string> faults;  // simulator faults added to every bus
};

bool run_one(const std::string& bus_name, int baud, bool virtual_clock, uint64_t seed, int readouts, const Drive& drive,
             Row& row) {
    SimBus bus;
    if (!make_bus(bus, bus_name, baud, seed, drive.spread)) return false;
    for (const std::string& fault : drive.faults) {
        std::string error;
        if (!sim_add_fault(bus, fault.c_str(), error)) {
            std::fprintf(stderr, "bus_time_bench: %s\n", error.c_str());
            return false;
        }
    }
    bus.wire_time = true;
    // Against the least time, slaves answer as early as EN 13757-2 lets them.
    if (drive.settings.timing == TimingMode::fast) bus.response_bits = 11;
    row = Row{};
    row.bus = bus_name;
    row.devices = static_cast<int>(bus.devices.size());
    row.baud = baud;
    row.virtual_clock = virtual_clock;
    static const char* kTcpLines[] = {"tcp", "tcp-b", "tcp-c"};
    row.line = virtual_clock ? "virtual" : drive.over_tcp ? kTcpLines[static_cast<int>(drive.pacing)] : "pty";

    BusClock clock;
    clock.install(virtual_clock);
    SimLine line;
    SimPty* pty = nullptr;
    SerialHandle port = nullptr;
    std::string link = "/tmp/tarvo-bench-bus-" + std::to_string(::getpid());
    if (virtual_clock) {
        sim_line_init(line, bus, baud);
        port = serial_attach(sim_line_ops(), &line);
    } else {
        std::string error;
        std::vector<SimGatewayConfig> gateways;
        if (drive.over_tcp) gateways.push_back({SimGatewayKind::raw_tcp, 0, drive.pacing});
        pty = sim_pty_start(bus, link.c_str(), error, gateways);
        if (!pty) {
            std::fprintf(stderr, "bus_time_bench: %s\n", error.c_str());
            set_clock_hooks(nullptr);
            return false;
        }
        std::string device = drive.over_tcp ? "tcp:127.0.0.1:" + std::to_string(pty->gateways[0].port) : link;
        port = serial_open_device(device.c_str(), baud).port;
    }
    if (!port) {
        if (pty) sim_pty_stop(pty);
        set_clock_hooks(nullptr);
        return false;
    }

    auto block = std::make_unique<CommandBlock>();
    block->port = port;
    block->baud_rate = baud;
    apply_bus_settings(*block, drive.settings);
    set_command(*block, drive.scan_primary ? CommandKind::primary_scan : CommandKind::search);
    if (drive.scan_primary) block->parameter = primary_scan_parameter(kLowestPrimary, kHighestPrimary, drive.full);
    g_classes.clear();
    row.search = run_measured(clock, *block);
    row.classes = g_classes;
    SearchResult found = block->result.search;
    row.found = found.found_count;
    row.summary = found;

    for (int i = 0; i < readouts && i < kMaxSlaves && !found.found_secondary[i].empty(); ++i) {
        *block = CommandBlock{};
        block->port = port;
        block->baud_rate = baud;
        apply_bus_settings(*block, drive.settings);
        set_command(*block, CommandKind::readout);
        block->secondary_address = found.found_secondary[i];
        Measure m = run_measured(clock, *block);
        if (bus_name == "demo") {
            std::printf("   readout %-20s %3d exchanges %7.3f s  rules %7.3f s  ratio %5.3f\n", block->secondary_address.c_str(),
                        m.exchanges, m.wall_ms / 1000.0, m.prescribed_ms / 1000.0,
                        m.prescribed_ms ? static_cast<double>(m.wall_ms) / m.prescribed_ms : 0.0);
        }
        row.readouts.exchanges += m.exchanges;
        row.readouts.wall_ms += m.wall_ms;
        row.readouts.prescribed_ms += m.prescribed_ms;
        ++row.readout_count;
    }
    serial_close(port);
    if (pty) sim_pty_stop(pty);
    set_clock_hooks(nullptr);
    return true;
}

bool g_print_classes = false;

double ratio(const Measure& m) { return m.prescribed_ms > 0 ? static_cast<double>(m.wall_ms) / m.prescribed_ms : 0.0; }

void print_row(const Row& r) {
    std::printf("%-6s %5d %6d %-7s %5d | %6d %10.1f %10.1f %6.3f | %3d %5d %9.1f %9.1f %6.3f\n", r.bus.c_str(),
                r.devices, r.baud, r.line, r.found, r.search.exchanges,
                r.search.wall_ms / 1000.0, r.search.prescribed_ms / 1000.0, ratio(r.search), r.readout_count,
                r.readouts.exchanges, r.readouts.wall_ms / 1000.0, r.readouts.prescribed_ms / 1000.0,
                ratio(r.readouts));
    const SearchResult& s = r.summary;
    std::printf("       repeats %d (answered %d), on from probe %d: %s, %d probed again%s\n", s.repeated_probes,
                s.answered_on_repeat, s.repeats_from_probe, repeat_cause_name(s.repeat_cause), s.probed_again,
                search_verdict(CommandKind::search, s).incomplete ? "; may be incomplete" : "");
    if (g_print_classes) {
        for (const ExchangeClass& c : r.classes) {
            std::printf("       %-28s %5d x %7.1f ms, least %7.1f ms, above %6.1f ms\n", c.name.c_str(), c.count,
                        static_cast<double>(c.ours_ms) / c.count, c.least_ms / c.count,
                        (static_cast<double>(c.ours_ms) - c.least_ms) / c.count);
        }
    }
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    bool virtual_clock = false;
    std::vector<int> rates;
    std::vector<std::string> buses;
    uint64_t seed = 1;
    int readouts = 10;
    Drive drive;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "bus_time_bench: %s needs a value\n", a.c_str());
                std::exit(2);
            }
            return argv[++i];
        };
        if (a == "--virtual") {
            virtual_clock = true;
        } else if (a == "--baud") {
            rates.push_back(std::atoi(value().c_str()));
        } else if (a == "--bus") {
            buses.push_back(value());
        } else if (a == "--seed") {
            seed = std::strtoull(value().c_str(), nullptr, 10);
        } else if (a == "--readouts") {
            readouts = std::atoi(value().c_str());
        } else if (a == "--timing") {
            if (!parse_timing(value().c_str(), drive.settings.timing)) {
                std::fprintf(stderr, "bus_time_bench: --timing takes standard or fast\n");
                return 2;
            }
        } else if (a == "--scan-primary") {
            drive.scan_primary = true;
        } else if (a == "--classes") {
            g_print_classes = true;
        } else if (a == "--spread") {
            drive.spread = true;
        } else if (a == "--full") {
            drive.full = true;
        } else if (a == "--line") {
            std::string line = value();
            std::string pacing = line.size() > 4 ? line.substr(4) : "whole";
            if ((line != "pty" && line.compare(0, 3, "tcp") != 0) || !sim_parse_gateway_pacing(pacing, drive.pacing)) {
                std::fprintf(stderr, "bus_time_bench: --line takes pty, tcp, tcp-bytes or tcp-chunks\n");
                return 2;
            }
            drive.over_tcp = line != "pty";
        } else if (a == "--retries") {
            drive.settings.retries = std::atoi(value().c_str());
        } else if (a == "--retries-always") {
            drive.settings.retries_always = true;
        } else if (a == "--thorough") {
            drive.settings.siblings = true;
        } else if (a == "--fault") {
            drive.faults.push_back(value());
        } else {
            std::fprintf(stderr,
                         "usage: bus_time_bench [--virtual] [--baud RATE]... [--bus demo|N]... [--seed S] "
                         "[--readouts K] [--timing standard|fast] [--retries N] [--retries-always] [--thorough] [--fault DESCRIPTION]... "
                         "[--scan-primary [--full]] [--line pty|tcp|tcp-bytes|tcp-chunks] [--spread] [--classes]\n");
            return 2;
        }
    }
    if (rates.empty()) rates = {2400, 9600};
    if (buses.empty()) buses = {"demo", "10", "50", "250"};
    debug_set_enabled(false);
    if (std::getenv("TARVO_DEBUG_FILE")) {
        debug_set_enabled(true);
        debug_configure_from_env();
    }
    set_raw_data_sink(count_exchange, nullptr);

    std::printf("%-6s %5s %6s %-7s %5s | %6s %10s %10s %6s | %3s %5s %9s %9s %6s\n", "bus", "devs", "baud", "line",
                "found", drive.scan_primary ? "scan" : "search", "wall s", "rules s", "ratio", "rd", "exch", "wall s", "rules s", "ratio");
    std::vector<Row> rows;
    for (int baud : rates) {
        for (const std::string& name : buses) {
            Row row;
            if (!run_one(name, baud, virtual_clock, seed, readouts, drive, row)) return 1;
            print_row(row);
            rows.push_back(row);
        }
    }
    std::printf("\nsearch exchanges per device:\n");
    for (const Row& r : rows) {
        std::printf("  %-6s %5d devices at %5d Bd: %6d exchanges, %.1f per device\n", r.bus.c_str(), r.devices,
                    r.baud, r.search.exchanges, r.devices ? static_cast<double>(r.search.exchanges) / r.devices : 0.0);
    }
    return 0;
}
