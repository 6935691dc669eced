// Whole-bus reading into SQLite over many passes: a generated bus on the in-process simulator
// and a virtual clock (the waits between passes cost nothing), so what is measured is the
// tool's own work per readout (readout, decoding, database) and whether its memory stays flat.
//
// read_bus_bench [--passes N] [--devices N] [--seed S] [--keep FILE]
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "cli/read_bus_command.h"
#include "platform/clock.h"
#include "platform/debug.h"
#include "sim/sim.h"
#include "sqlite_count.h"

namespace {

constexpr int64_t kIntervalMs = 15 * 60 * 1000;

struct Clock {
    int64_t now = 0;
    ClockHooks hooks{[](void* c) { return static_cast<Clock*>(c)->now; },
                     [](void* c, int ms) { static_cast<Clock*>(c)->now += ms > 0 ? ms : 0; }, nullptr};
};
Clock g_clock;

// The peak resident size so far, kB.
long peak_kb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// kB from /proc/self/status: VmRSS is the resident size now.
long status_kb(const char* field) {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::strlen(field) + 1);
    }
    return -1;
}

struct Sample {
    long peak_kb = -1, resident_kb = -1;
};
int g_sample_pass = 100;
Sample g_at_sample;

// The times written with the readings, from the virtual clock; it also notes the memory once
// the sample pass has begun.
std::string wall_now() {
    if (g_at_sample.peak_kb < 0 && g_clock.now >= static_cast<int64_t>(g_sample_pass) * kIntervalMs) {
        g_at_sample = {peak_kb(), status_kb("VmRSS:")};
    }
    const int64_t s = g_clock.now / 1000;
    char text[40];
    std::snprintf(text, sizeof text, "2026-01-%02dT%02d:%02d:%02dZ", static_cast<int>(1 + s / 86400 % 28),
                  static_cast<int>(s / 3600 % 24), static_cast<int>(s / 60 % 60), static_cast<int>(s % 60));
    return text;
}

SerialHandle reopen(void* context, SerialHandle port, int baud) {
    static_cast<SimLine*>(context)->baud = baud;
    return port;
}

int64_t file_size(const std::string& path) {
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    return error ? 0 : static_cast<int64_t>(size);
}

}  // namespace

int main(int argc, char** argv) {
    int passes = 1000, devices = 50;
    uint64_t seed = 1;
    std::string keep;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--passes") passes = std::atoi(argv[i + 1]);
        if (option == "--devices") devices = std::atoi(argv[i + 1]);
        if (option == "--seed") seed = std::strtoull(argv[i + 1], nullptr, 10);
        if (option == "--keep") keep = argv[i + 1];
    }
    g_sample_pass = passes > 100 ? 100 : passes / 2;
    debug_set_enabled(false);
    g_clock.hooks.context = &g_clock;
    set_clock_hooks(&g_clock.hooks);

    SimBus bus;
    std::string error;
    if (!sim_generate_bus(bus, devices, seed, 2400, error)) {
        std::fprintf(stderr, "read_bus_bench: %s\n", error.c_str());
        return 1;
    }
    SimLine line;
    sim_line_init(line, bus, 2400);
    ReadBusRun run;
    run.line.port = serial_attach(sim_line_ops(), &line);
    run.line.baud = 2400;
    run.line.settings.timing = TimingMode::fast;
    run.line.reopen = reopen;
    run.line.context = &line;
    run.port_name = "sim";
    for (const SimDevice& d : bus.devices) run.devices.push_back({sim_secondary_text(d), d.primary, d.baud, d.name});
    choose_addressing(run.devices);
    run.wall_now = wall_now;

    const std::string path =
        keep.empty() ? (std::filesystem::temp_directory_path() / "read_bus_bench.db").string() : keep;
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path + suffix);
    ReadBusOptions options;
    options.every = "15m";
    options.count = passes;
    options.output = BusOutput::sqlite;
    options.sqlite = path;

    std::ostringstream out, err;
    const auto start = std::chrono::steady_clock::now();
    const int status = read_bus_on(run, options, out, err);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const Sample at_end{peak_kb(), status_kb("VmRSS:")};
    serial_close(run.line.port);
    set_clock_hooks(nullptr);

    // What went wrong besides the pass summaries.
    std::istringstream lines(err.str());
    for (std::string l; std::getline(lines, l);) {
        if (l.find("devices read") == std::string::npos) std::fprintf(stderr, "%s\n", l.c_str());
    }
    const int64_t readouts = sqlite_count(path, "SELECT count(*) FROM readouts");
    const int64_t records = sqlite_count(path, "SELECT count(*) FROM records");
    const int64_t bytes = file_size(path) + file_size(path + "-wal");
    std::printf("read_bus_bench: %d passes over %d devices (seed %llu), exit status %d\n", passes, devices,
                static_cast<unsigned long long>(seed), status);
    std::printf("  written                  %lld readouts, %lld records\n", static_cast<long long>(readouts),
                static_cast<long long>(records));
    std::printf("  wall time                %.1f s: %.0f readouts/s, %.0f records/s\n", seconds, readouts / seconds,
                records / seconds);
    std::printf("  database                 %.1f MB, %.0f bytes per readout\n", bytes / 1e6,
                static_cast<double>(bytes) / readouts);
    std::printf("  peak memory after pass %d  %ld kB (resident %ld kB)\n", g_sample_pass, g_at_sample.peak_kb,
                g_at_sample.resident_kb);
    std::printf("  peak memory after pass %d  %ld kB (resident %ld kB)\n", passes, at_end.peak_kb, at_end.resident_kb);
    if (keep.empty()) {
        for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path + suffix);
    }
    return status;
}
