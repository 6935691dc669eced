// The reading service on simulated buses. In real time, with tarvo-sim's wire time: four
// buses of 50 meters, two on ptys and two behind TCP gateways, each read alone and then all
// four at once (the goal: one pass of all four within 1.1x the slowest alone), and each bus's
// predicted pass time beside the measured one (the goal: within 15 %). On a virtual clock:
// 1,000 passes of one bus into SQLite, with the resident memory along the way (the goal: flat).
//
// reader_bench [--devices N] [--baud RATE] [--passes N] [--standard] [--skip-real-time]
//              [--signals ROUNDS]
// --signals: instead, the program tarvo-reader stopped, reloaded and killed at random moments.
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>
#include <regex>
#include <sstream>

#include "platform/clock.h"
#include "platform/debug.h"
#include "platform/hooks.h"
#include "reader/reader_service.h"
#include "sim/sim.h"
#include "sqlite_count.h"

namespace {

namespace fs = std::filesystem;

long resident_kb() {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    }
    return -1;
}

TimingMode g_timing = TimingMode::fast;

ReaderBus bus_of(const std::string& name, const std::string& device, const SimBus& bus, int baud) {
    ReaderBus b;
    b.name = name;
    b.device = device;
    b.baud = baud;
    b.settings.timing = g_timing;
    b.every_ms = 1000;  // back to back: each pass due before the one before has ended
    for (const SimDevice& d : bus.devices) {
        b.devices.push_back({sim_secondary_text(d), d.primary, d.baud, ""});
        b.recipes.push_back({});
    }
    return b;
}

// Takes the pass summaries and stops the service once every bus has ended `passes` passes.
class PassWatch : public ReaderOutput {
public:
    PassWatch(int buses, int passes) : buses_(buses), passes_(passes) {}
    ReaderService* service = nullptr;
    std::map<std::string, std::vector<PassReport>> ended;
    std::vector<std::pair<int, long>> memory;  // pass, resident kB
    int sample_every = 0;

    const char* name() const override { return "the benchmark's watch"; }
    bool pass_started(const PassReport&, std::string&) override { return true; }
    bool reading(const MeterReading& r, std::string&) override {
        ++readings;
        if (!r.outcome.valid) ++failed;
        return true;
    }
    bool pass_ended(const PassReport& pass, std::string&) override {
        auto& list = ended[pass.bus];
        list.push_back(pass);
        if (sample_every > 0 && (pass.pass == 1 || pass.pass % sample_every == 0)) {
            memory.emplace_back(pass.pass, resident_kb());
        }
        int done = 0;
        for (auto& [bus, passes] : ended) done += static_cast<int>(passes.size()) >= passes_ ? 1 : 0;
        if (done == buses_ && service) service->request_stop();
        return true;
    }
    int failed = 0;
    int readings = 0;

private:
    int buses_, passes_;
};

struct Served {
    SimBus bus;
    SimPty* pty = nullptr;
    std::string device;
};

// Runs the buses together for `passes` passes; the time from the start to the end of the
// first pass of the last of them, ms.
int64_t run_together(const std::vector<ReaderBus>& buses, int passes, PassWatch& watch) {
    ReaderConfig config;
    config.buses = buses;
    std::vector<std::unique_ptr<ReaderOutput>> outputs;
    auto owned = std::make_unique<PassWatch>(static_cast<int>(buses.size()), passes);
    PassWatch* w = owned.get();
    outputs.push_back(std::move(owned));
    ReaderHooks hooks;
    hooks.log = [](void*, int, const std::string&) {};
    ReaderService service(config, std::move(outputs), hooks);
    w->service = &service;
    const auto start = std::chrono::steady_clock::now();
    service.start();
    service.wait();
    (void)start;
    int64_t slowest_first = 0;
    for (auto& [bus, list] : w->ended) slowest_first = std::max(slowest_first, list.front().measured_ms);
    watch.ended = w->ended;
    watch.failed = w->failed;
    return slowest_first;
}

void real_time(int devices, int baud) {
    std::vector<std::unique_ptr<Served>> served;
    const fs::path folder = fs::temp_directory_path() / ("tarvo-reader-bench-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    for (int i = 0; i < 4; ++i) {
        auto s = std::make_unique<Served>();
        std::string error;
        if (!sim_generate_bus(s->bus, devices, static_cast<uint64_t>(11 + i), baud, error)) {
            std::fprintf(stderr, "reader_bench: %s\n", error.c_str());
            std::exit(1);
        }
        s->bus.wire_time = true;
        const bool tcp = i >= 2;
        std::vector<SimGatewayConfig> gateways;
        if (tcp) gateways.push_back({SimGatewayKind::raw_tcp, 0});
        const std::string link = (folder / ("bus-" + std::to_string(i))).string();
        s->pty = sim_pty_start(s->bus, link.c_str(), error, gateways);
        if (!s->pty) {
            std::fprintf(stderr, "reader_bench: %s\n", error.c_str());
            std::exit(1);
        }
        s->device = tcp ? "tcp:127.0.0.1:" + std::to_string(s->pty->gateways.at(0).port) : link;
        served.push_back(std::move(s));
    }
    std::vector<ReaderBus> buses;
    for (int i = 0; i < 4; ++i) {
        buses.push_back(bus_of(std::string(i < 2 ? "pty-" : "tcp-") + std::to_string(i), served[i]->device,
                               served[i]->bus, baud));
    }
    std::printf("four buses of %d meters at %d bit/s, %s timing, tarvo-sim's wire time\n\n", devices, baud,
                timing_name(g_timing));
    std::printf("%-8s %12s %12s %12s %12s\n", "bus", "alone ms", "predicted 1", "predicted 2", "measured 2");
    int64_t slowest = 0;
    double worst_first = 0, worst_after = 0;  // of the prediction from the inventory alone, and after a pass
    for (const ReaderBus& bus : buses) {
        PassWatch watch(1, 2);
        run_together({bus}, 2, watch);
        const std::vector<PassReport>& passes = watch.ended[bus.name];
        const PassReport& first = passes.at(0);
        const PassReport& second = passes.at(1);
        slowest = std::max(slowest, first.measured_ms);
        for (const PassReport& p : passes) {
            if (p.read + p.failed < p.count) continue;  // cut off by the stop
            double& worst = p.pass == 1 ? worst_first : worst_after;
            worst = std::max(worst, std::fabs(static_cast<double>(p.predicted_ms - p.measured_ms)) /
                                        static_cast<double>(p.measured_ms));
        }
        std::printf("%-8s %12lld %12lld %12lld %12lld%s\n", bus.name.c_str(), static_cast<long long>(first.measured_ms),
                    static_cast<long long>(first.predicted_ms), static_cast<long long>(second.predicted_ms),
                    static_cast<long long>(second.measured_ms), watch.failed ? "  (readouts failed)" : "");
    }
    PassWatch together(4, 1);
    const int64_t all = run_together(buses, 1, together);
    std::printf("\nall four at once: %lld ms, the slowest alone %lld ms: %.3fx (goal: at most 1.1x)\n",
                static_cast<long long>(all), static_cast<long long>(slowest),
                static_cast<double>(all) / static_cast<double>(slowest));
    std::printf("prediction (goal: within 15 %%): after a pass at worst %.1f %% from the measured; "
                "from the inventory alone, before the first, %.1f %%\n",
                100 * worst_after, 100 * worst_first);
    for (auto& s : served) sim_pty_stop(s->pty);
    std::error_code ignored;
    fs::remove_all(folder, ignored);
}

// One bus on the in-process simulator and a clock whose sleeps cost nothing.
std::atomic<int64_t> g_now{0};
int64_t clock_now(void*) { return g_now.load(); }
void clock_sleep(void*, int ms) { g_now += ms > 0 ? ms : 0; }
SimLine g_line;
SimBus g_bus;
SerialHandle open_sim(void*, const ReaderBus&, int baud, std::string&) {
    g_line.baud = baud;
    return serial_attach(sim_line_ops(), &g_line);
}

void virtual_passes(int devices, int passes) {
    std::string error;
    if (!sim_generate_bus(g_bus, devices, 7, 2400, error)) std::exit(1);
    sim_line_init(g_line, g_bus, 2400);
    const ClockHooks hooks{clock_now, clock_sleep, nullptr};
    set_clock_hooks(&hooks);
    const fs::path db = fs::temp_directory_path() / ("tarvo-reader-bench-" + std::to_string(::getpid()) + ".db");
    fs::remove(db);
    ReaderConfig config;
    config.buses = {bus_of("virtual", "sim", g_bus, 2400)};
    config.buses[0].every_ms = 15 * 60 * 1000;
    std::vector<std::unique_ptr<ReaderOutput>> outputs;
    outputs.push_back(open_store_output(db.string(), error));
    auto watch = std::make_unique<PassWatch>(1, passes);
    PassWatch* w = watch.get();
    w->sample_every = passes / 10 > 0 ? passes / 10 : 1;
    outputs.push_back(std::move(watch));
    ReaderHooks reader_hooks;
    reader_hooks.open_line = open_sim;
    reader_hooks.log = [](void*, int, const std::string&) {};
    const auto start = std::chrono::steady_clock::now();
    {
        ReaderService service(config, std::move(outputs), reader_hooks);
        w->service = &service;
        service.start();
        service.wait();
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::printf("\n%d passes of %d meters on the virtual clock into SQLite: %d readouts (%d failed) in %.1f s, "
                    "%.2f ms a readout\n",
                    passes, devices, w->readings, w->failed, seconds, 1000 * seconds / w->readings);
        std::printf("%8s %14s\n", "pass", "resident kB");
        for (auto& [pass, kb] : w->memory) std::printf("%8d %14ld\n", pass, kb);
    }
    set_clock_hooks(nullptr);
    fs::remove(db);
}

// ---- Signals at random moments ------------------------------------------------------------

int64_t sqlite_number(const std::string& db, const std::string& sql) { return sqlite_count(db, sql.c_str()); }

std::string file_text(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// tarvo-reader as built, on a pty bus of in-process tarvo-sim, stopped by SIGTERM, reloaded by
// SIGHUP or killed by SIGKILL at a random moment, rounds times: every readout in the database
// must be whole, and after SIGTERM every readout the passes said were read must be there.
void signals(const std::string& program, int rounds, int devices) {
    const fs::path folder = fs::temp_directory_path() / ("tarvo-reader-signals-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    SimBus bus;
    std::string error;
    sim_generate_bus(bus, devices, 21, 9600, error);
    bus.wire_time = true;
    const std::string link = (folder / "bus").string();
    SimPty* pty = sim_pty_start(bus, link.c_str(), error);
    if (!pty) {
        std::fprintf(stderr, "reader_bench: %s\n", error.c_str());
        return;
    }
    std::string list;
    for (const SimDevice& d : bus.devices) {
        list += std::string(list.empty() ? "" : ",") + "{\"secondary\": \"" + sim_secondary_text(d) +
                "\", \"primary\": " + std::to_string(d.primary) + ", \"baud\": 9600}";
    }
    std::ofstream(folder / "bus.json") << "{\"format\": 1, \"type\": \"tarvo-bus-inventory\", \"devices\": [" << list
                                      << "]}";
    std::ofstream(folder / "reader.ini") << "[store]\nsqlite = readings.db\n[bus a]\ndevice = " << link
                                         << "\nbaud = 9600\ntiming = fast\ninventory = bus.json\nevery = 1s\n";
    const std::string db = (folder / "readings.db").string();
    std::mt19937 random(5);
    int terms = 0, hups = 0, kills = 0, short_of_said = 0;
    const std::regex pass_line(R"(<6>bus a: pass \d+: (\d+) of)");
    for (int round = 0; round < rounds; ++round) {
        const int64_t before = std::max<int64_t>(0, sqlite_number(db, "SELECT count(*) FROM readouts WHERE outcome = 'ok'"));
        const pid_t pid = ::fork();
        if (pid == 0) {
            const int err = ::open((folder / "reader.err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ::dup2(err, 2);
            ::execl(program.c_str(), program.c_str(), "--config", (folder / "reader.ini").c_str(), nullptr);
            ::_exit(127);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200 + random() % 2500));
        const int pick = static_cast<int>(random() % 3);
        if (pick == 1) {
            ::kill(pid, SIGHUP);
            ++hups;
            std::this_thread::sleep_for(std::chrono::milliseconds(random() % 1500));
        }
        ::kill(pid, pick == 2 ? SIGKILL : SIGTERM);
        int status = 0;
        ::waitpid(pid, &status, 0);
        if (pick == 2) {
            ++kills;
            continue;
        }
        ++terms;
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::printf("round %d: status %d\n", round, status);
        int64_t said = 0;
        const std::string err = file_text(folder / "reader.err");
        for (auto it = std::sregex_iterator(err.begin(), err.end(), pass_line); it != std::sregex_iterator(); ++it) {
            said += std::stoll((*it)[1]);
        }
        const int64_t after = sqlite_number(db, "SELECT count(*) FROM readouts WHERE outcome = 'ok'");
        if (after - before != said) ++short_of_said;
    }
    sim_pty_stop(pty);
    // Every readout of a device holds as many records as its fullest one.
    const int64_t readouts = sqlite_number(db, "SELECT count(*) FROM readouts");
    const int64_t partial = sqlite_number(
        db, "SELECT count(*) FROM readouts o WHERE (SELECT count(*) FROM records r WHERE r.readout = o.id) <> "
            "(SELECT max(n) FROM (SELECT count(*) AS n FROM records r JOIN readouts f ON r.readout = f.id "
            "WHERE f.secondary = o.secondary GROUP BY f.id))");
    std::printf("\n%d rounds of tarvo-reader on a pty bus of %d meters: %d SIGTERM (%d after a SIGHUP), %d SIGKILL\n",
                rounds, devices, terms, hups, kills);
    std::printf("%lld readouts in the database, %lld not whole; SIGTERM rounds whose database lacks a readout the "
                "passes said were read: %d\n",
                static_cast<long long>(readouts), static_cast<long long>(partial), short_of_said);
    std::error_code ignored;
    fs::remove_all(folder, ignored);
}

}  // namespace

int main(int argc, char** argv) {
    int devices = 50, baud = 9600, passes = 1000, rounds = 0;
    bool real = true;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--devices" && i + 1 < argc) devices = std::atoi(argv[++i]);
        else if (a == "--baud" && i + 1 < argc) baud = std::atoi(argv[++i]);
        else if (a == "--passes" && i + 1 < argc) passes = std::atoi(argv[++i]);
        else if (a == "--skip-real-time") real = false;
        else if (a == "--standard") g_timing = TimingMode::standard;
        else if (a == "--signals" && i + 1 < argc) rounds = std::atoi(argv[++i]);
        else {
            std::fprintf(stderr, "usage: reader_bench [--devices N] [--baud RATE] [--passes N] [--standard] [--skip-real-time] [--signals ROUNDS]\n");
            return 2;
        }
    }
    debug_set_enabled(false);
    set_error_box_hook([](void*, const char*, const char*) {}, nullptr);
    if (rounds > 0) {
        signals(TARVO_READER_PROGRAM, rounds, devices);
        return 0;
    }
    if (real) real_time(devices, baud);
    virtual_passes(devices, passes);
    return 0;
}
