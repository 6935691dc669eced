// What MQTT publishing adds to a pass: a generated bus with wire time on the in-process
// simulator and a virtual clock, so that a pass's bus time is that of a real line, read with
// and without the publisher. The publisher sends to a mosquitto that the bench starts on a
// free loopback port (or, without one, queues for a broker that is not there: the reading
// side's work is the same).
//
// publish_bench [--passes N] [--devices N] [--seed S]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "cli/mqtt_output.h"
#include "mbus/commissioning/bus_reading.h"
#include "platform/clock.h"
#include "platform/debug.h"
#include "publish/publisher.h"
#include "sim/sim.h"

namespace {

using Steady = std::chrono::steady_clock;

struct Clock {
    int64_t now = 0;
    ClockHooks hooks{[](void* c) { return static_cast<Clock*>(c)->now; },
                     [](void* c, int ms) { static_cast<Clock*>(c)->now += ms > 0 ? ms : 0; }, nullptr};
};
Clock g_clock;

std::string wall_now() {
    const int64_t s = g_clock.now / 1000;
    char text[40];
    std::snprintf(text, sizeof text, "2026-01-01T%02d:%02d:%02dZ", static_cast<int>(s / 3600 % 24),
                  static_cast<int>(s / 60 % 60), static_cast<int>(s % 60));
    return text;
}

struct Hooks {
    Publisher* publisher = nullptr;
    std::string started_at;
    Steady::duration in_publisher{};
};

bool on_device(void* context, const DeviceReading& reading) {
    auto& h = *static_cast<Hooks*>(context);
    if (!h.publisher) return true;
    const auto start = Steady::now();
    publisher_readout(*h.publisher, publish_readout_of("bench", reading));
    h.in_publisher += Steady::now() - start;
    return true;
}
bool on_pass_end(void* context, const PassEnd& pass) {
    auto& h = *static_cast<Hooks*>(context);
    if (!h.publisher) return true;
    const auto start = Steady::now();
    publisher_pass(*h.publisher, {"bench", pass.pass, h.started_at, pass.ended_at, pass.count, pass.read, {}});
    h.in_publisher += Steady::now() - start;
    return true;
}

int free_port() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof a;
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size);
    close(fd);
    return ntohs(a.sin_port);
}

struct Result {
    double bus_s = 0, real_s = 0, publisher_s = 0;
};

Result run_passes(SimBus& bus, int passes, Publisher* publisher) {
    SimLine line;
    sim_line_init(line, bus, 2400);
    BusLine bus_line;
    bus_line.port = serial_attach(sim_line_ops(), &line);
    bus_line.baud = 2400;
    bus_line.settings.timing = TimingMode::fast;
    BusReadingPlan plan;
    for (const SimDevice& d : bus.devices) plan.devices.push_back({sim_secondary_text(d), d.primary, d.baud, ""});
    plan.passes = passes;
    plan.wall_now = wall_now;
    Hooks hooks;
    hooks.publisher = publisher;
    const BusReadingHooks h{nullptr, nullptr, on_device, on_pass_end, &hooks};
    const int64_t virtual_start = g_clock.now;
    const auto start = Steady::now();
    read_bus(bus_line, plan, h);
    Result r;
    r.real_s = std::chrono::duration<double>(Steady::now() - start).count();
    r.bus_s = (g_clock.now - virtual_start) / 1000.0;
    r.publisher_s = std::chrono::duration<double>(hooks.in_publisher).count();
    serial_close(bus_line.port);
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    int passes = 20, devices = 50;
    uint64_t seed = 1;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--passes") passes = std::atoi(argv[i + 1]);
        if (option == "--devices") devices = std::atoi(argv[i + 1]);
        if (option == "--seed") seed = std::strtoull(argv[i + 1], nullptr, 10);
    }
    debug_set_enabled(false);
    g_clock.hooks.context = &g_clock;
    set_clock_hooks(&g_clock.hooks);
    SimBus bus;
    std::string error;
    if (!sim_generate_bus(bus, devices, seed, 2400, error)) {
        std::fprintf(stderr, "publish_bench: %s\n", error.c_str());
        return 1;
    }
    bus.wire_time = true;

    const int port = free_port();
    pid_t broker = -1;
    for (const char* program : {"/usr/sbin/mosquitto", "/usr/bin/mosquitto"}) {
        if (access(program, X_OK) != 0) continue;
        broker = fork();
        if (broker == 0) {
            const std::string p = std::to_string(port);
            freopen("/dev/null", "w", stderr);
            execl(program, "mosquitto", "-p", p.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        usleep(300000);
        break;
    }
    const Result plain = run_passes(bus, passes, nullptr);
    MqttSettings settings;
    settings.host = "127.0.0.1";
    settings.port = port;
    settings.client_id = "publish-bench";
    PublisherLog quiet{[](void*, int, const std::string&) {}, nullptr};
    Publisher* publisher = publisher_start(settings, quiet);
    const Result published = run_passes(bus, passes, publisher);
    const int64_t left = publisher_flush(*publisher, 30000);
    const PublisherCounts counts = publisher_counts(*publisher);
    publisher_stop(publisher);
    if (broker > 0) {
        kill(broker, SIGTERM);
        waitpid(broker, nullptr, 0);
    }
    set_clock_hooks(nullptr);

    const int readouts = passes * devices;
    std::printf("publish_bench: %d passes over %d devices (seed %llu), wire time at 2400 bit/s, fast timing%s\n",
                passes, devices, static_cast<unsigned long long>(seed),
                broker > 0 ? ", to a local mosquitto" : ", no broker (queued)");
    std::printf("  bus time of a pass         %.2f s\n", plain.bus_s / passes);
    std::printf("  tool's own time, no MQTT   %.2f ms a pass\n", plain.real_s * 1000 / passes);
    std::printf("  tool's own time, MQTT      %.2f ms a pass, of which the publisher's calls %.2f ms\n",
                published.real_s * 1000 / passes, published.publisher_s * 1000 / passes);
    std::printf("  publisher per readout      %.1f us\n", published.publisher_s * 1e6 / readouts);
    // The tool's own time added, over the bus time (which the simulator's drawn delays vary).
    std::printf("  added to a pass            %.4f %% of its bus time\n",
                (published.real_s - plain.real_s) / plain.bus_s * 100);
    std::printf("  published                  %lld readouts, %lld left, %lld dropped\n\n",
                static_cast<long long>(counts.published), static_cast<long long>(left),
                static_cast<long long>(counts.dropped));
    return 0;
}
