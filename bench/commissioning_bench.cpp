// Commissioning a generated bus whose devices all hold primary address 0: survey, assign and
// check, each against the least time EN 13757-2 allows for exactly the exchanges made (the
// request's wire time, then 11 bit times and the answer's wire time, or 330 bit times + 50 ms
// of silence), and what the same costs by hand in the window program. Run by hand:
//
//   commissioning_bench [--virtual] [--devices N] [--baud RATE] [--retries N]
//
// --virtual runs on a virtual clock with the simulated bus in-process (exchange counts in
// seconds); otherwise the simulated bus serves a pty with wire time, answering as early as the
// standard lets it, and the real serial layer talks to it in real time.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <unistd.h>

#include "mbus/commissioning/assign.h"
#include "mbus/commissioning/check.h"
#include "mbus/commissioning/survey.h"
#include "platform/clock.h"
#include "platform/debug.h"
#include "platform/hooks.h"
#include "sim/sim.h"

namespace {

struct Clock {
    bool virtual_time = false;
    int64_t virtual_now = 0;
    ClockHooks hooks{};
    static int64_t now(void* c) {
        auto* self = static_cast<Clock*>(c);
        if (self->virtual_time) return self->virtual_now;
        using namespace std::chrono;
        return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
    }
    static void sleep(void* c, int ms) {
        auto* self = static_cast<Clock*>(c);
        if (self->virtual_time) {
            self->virtual_now += ms;
        } else if (ms > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        }
    }
};
Clock g_clock;

// Exchanges and their least time, counted from the raw-data sink.
struct Tally {
    int exchanges = 0;
    double least_ms = 0;
    int baud = 2400;
};
Tally g_tally;

double bits_ms(double bits) { return bits * 1000.0 / g_tally.baud; }
void count_exchange(void*, const char* label, const uint8_t*, int count) {
    if (label[0] == 'T') {
        ++g_tally.exchanges;
        g_tally.least_ms += bits_ms(11.0 * count);
    } else {
        g_tally.least_ms += count > 0 ? bits_ms(11.0 + 11.0 * count) : bits_ms(330) + 50;
    }
}

struct Step {
    const char* name;
    int exchanges = 0;
    double wall_s = 0;
    double least_s = 0;
};

template <typename Run>
Step measured(const char* name, Run run) {
    g_tally.exchanges = 0;
    g_tally.least_ms = 0;
    int64_t start = Clock::now(&g_clock);
    run();
    return {name, g_tally.exchanges, (Clock::now(&g_clock) - start) / 1000.0, g_tally.least_ms / 1000.0};
}

void print(const Step& p) {
    std::printf("%-8s %7d %10.1f %10.1f %7.3f\n", p.name, p.exchanges, p.wall_s, p.least_s,
                p.least_s > 0 ? p.wall_s / p.least_s : 0.0);
    std::fflush(stdout);
}

// A command of the table on the line, measured, in the window program's standard timing.
Step by_hand(const char* name, const BusLine& line, CommandKind command, const std::string& secondary, int parameter) {
    BusLine standard = line;
    standard.settings = BusSettings{};
    return measured(name, [&] { run_on_line(standard, command, secondary, parameter); });
}

}  // namespace

int main(int argc, char** argv) {
    int devices = 50, baud = 2400, retries = kRetriesUnset;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&] { return i + 1 < argc ? std::atoi(argv[++i]) : -1; };
        if (a == "--virtual") {
            g_clock.virtual_time = true;
        } else if (a == "--devices") {
            devices = value();
        } else if (a == "--baud") {
            baud = value();
        } else if (a == "--retries") {
            retries = value();
        } else {
            std::fprintf(stderr, "usage: commissioning_bench [--virtual] [--devices N] [--baud RATE] [--retries N]\n");
            return 2;
        }
    }
    SimBus bus;
    std::string error;
    if (!sim_generate_bus(bus, devices, 1, baud, error)) {
        std::fprintf(stderr, "commissioning_bench: %s\n", error.c_str());
        return 2;
    }
    sim_set_bus_addressing(bus, 0, {});
    bus.wire_time = true;
    bus.response_bits = 11;
    debug_set_enabled(false);
    g_clock.hooks = {Clock::now, Clock::sleep, &g_clock};
    set_clock_hooks(&g_clock.hooks);
    set_raw_data_sink(count_exchange, nullptr);
    g_tally.baud = baud;

    SimLine sim;
    SimPty* pty = nullptr;
    BusLine line;
    std::string link = "/tmp/tarvo-bench-commissioning-" + std::to_string(::getpid());
    if (g_clock.virtual_time) {
        sim_line_init(sim, bus, baud);
        line.port = serial_attach(sim_line_ops(), &sim);
    } else {
        pty = sim_pty_start(bus, link.c_str(), error);
        if (!pty) {
            std::fprintf(stderr, "commissioning_bench: %s\n", error.c_str());
            return 1;
        }
        line.port = serial_open_device(link.c_str(), baud).port;
    }
    if (!line.port) return 1;
    line.baud = baud;
    line.settings.timing = TimingMode::fast;
    line.settings.retries = retries;

    std::printf("%d devices at primary 0, %d Bd, fast timing, %s\n", devices, baud,
                g_clock.virtual_time ? "virtual clock" : "pty in real time");
    std::printf("%-8s %7s %10s %10s %7s\n", "phase", "exch", "wall s", "least s", "ratio");
    Control control;
    SurveyResult survey;
    print(measured("survey", [&] { survey = survey_bus(line, {baud}, control); }));
    Inventory inventory = survey.inventory;
    AssignPlan plan = plan_assignment(inventory, 1, false);
    AssignResult assigned;
    print(measured("probe", [&] { probe_plan(line, inventory, 1, false, plan, control); }));
    print(measured("assign", [&] { assigned = run_assignment(line, inventory, plan, control); }));
    CheckResult checked;
    print(measured("check", [&] { checked = check_bus(line, inventory, false, control); }));
    std::printf("found %zu, %zu changes, all verified: %s, bus as expected: %s\n", inventory.devices.size(),
                plan.changes.size(), assigned.all_verified() ? "yes" : "no", checked.exact() ? "yes" : "no");

    // By hand in the window program (standard timing): a search, then per device a click that
    // reads it, the new address and the readout that follows a change.
    const std::string first = inventory.devices.empty() ? "" : inventory.devices.front().secondary;
    std::printf("\nby hand in the window program, standard timing:\n");
    Step search = by_hand("search", line, CommandKind::search, "", 0);
    Step readout = by_hand("readout", line, CommandKind::readout, first, 0);
    Step set = by_hand("set", line, CommandKind::set_primary_address, first, 1);
    for (const Step& p : {search, readout, set}) print(p);
    const int per_device = 2 * readout.exchanges + set.exchanges;
    const double per_device_s = 2 * readout.wall_s + set.wall_s;
    std::printf("one search + %d x (readout, set, readout): %d exchanges, %.1f s of bus time\n", devices,
                search.exchanges + devices * per_device, search.wall_s + devices * per_device_s);
    std::printf("%d x (search, readout): %d exchanges, %.1f s of bus time\n", devices,
                devices * (search.exchanges + readout.exchanges), devices * (search.wall_s + readout.wall_s));
    serial_close(line.port);
    if (pty) sim_pty_stop(pty);
    set_clock_hooks(nullptr);
    return 0;
}
