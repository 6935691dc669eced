// tarvo-reader: reads the buses of its config pass after pass as a service (docs/reader.md).
#include <csignal>
#include <cstdio>
#include <ctime>
#include <iostream>

#include <CLI/CLI.hpp>

#include "platform/debug.h"
#include "platform/hooks.h"
#include "platform/program.h"
#include "reader/reader_service.h"
#ifdef TARVO_HAVE_SYSTEMD
#include <systemd/sd-daemon.h>
#endif

namespace {

constexpr int kExitUsage = 2;
// Longer than any meter's readouts take (250 telegrams at 300 bit/s are some minutes): a
// worker silent this long is stuck.
constexpr int64_t kLongestReadoutMs = 30 * 60 * 1000;

void ignore_error_box(void*, const char*, const char*) {}

// The service manager's side: readiness, reloads, the stop and the watchdog. Without
// libsystemd, or outside a service, these say nothing.
void notify(const std::string& state) {
#ifdef TARVO_HAVE_SYSTEMD
    sd_notify(0, state.c_str());
#else
    (void)state;
#endif
}

// Half the watchdog's time, or a second without one: how often the main loop wakes.
int64_t watchdog_interval_ms() {
#ifdef TARVO_HAVE_SYSTEMD
    uint64_t usec = 0;
    if (sd_watchdog_enabled(0, &usec) > 0 && usec > 0) return static_cast<int64_t>(usec / 2000);
#endif
    return 1000;
}

bool open_outputs(const ReaderConfig& config, std::vector<std::unique_ptr<ReaderOutput>>& outputs) {
    struct Wanted {
        const std::string& path;
        std::unique_ptr<ReaderOutput> (*open)(const std::string&, std::string&);
    };
    const Wanted wanted[] = {{config.sqlite, open_store_output}, {config.json_lines, open_json_lines_output}};
    for (const Wanted& w : wanted) {
        if (w.path.empty()) continue;
        std::string error;
        auto output = w.open(w.path, error);
        if (!output) {
            std::fprintf(stderr, "<3>%s: %s\n", w.path.c_str(), error.c_str());
            return false;
        }
        outputs.push_back(std::move(output));
    }
    // Beside the store, whether or not the config has [mqtt] yet: a reload may add it.
    if (auto publisher = open_mqtt_output(config, ReaderLog{})) outputs.push_back(std::move(publisher));
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"Reads M-Bus buses pass after pass into a database of readings, as a service."};
    std::string config_file;
    app.add_option("--config", config_file, "the service's config (docs/reader.md)")->required();
    std::string debug_log;
    app.add_option("--debug-log", debug_log, "append the exchanges' debug lines to this file");
    app.set_version_flag("--version", version_line("tarvo-reader"));
    CLI11_PARSE(app, argc, argv);

    debug_set_enabled(!debug_log.empty());
    if (!debug_log.empty() && !debug_append_to_file(debug_log.c_str())) {
        std::fprintf(stderr, "<3>%s: cannot be opened for appending\n", debug_log.c_str());
        return kExitUsage;
    }
    ReaderConfig config;
    ConfigError error;
    if (!read_reader_config(config_file, config, error)) {
        std::fprintf(stderr, "<3>%s\n", config_error_text(config_file, error).c_str());
        return kExitUsage;
    }
    std::vector<std::unique_ptr<ReaderOutput>> outputs;
    if (!open_outputs(config, outputs)) return 1;

    // The signals are taken by the main loop alone, never by a worker.
    sigset_t signals;
    sigemptyset(&signals);
    for (int s : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&signals, s);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    set_error_box_hook(ignore_error_box, nullptr);

    ReaderService service(config, std::move(outputs));
    service.start();
    notify("READY=1\nSTATUS=" + service.status());
    const int64_t wake_ms = watchdog_interval_ms();
    while (!service.stop_requested()) {
        timespec wait{static_cast<time_t>(wake_ms / 1000), static_cast<long>(wake_ms % 1000) * 1000000L};
        const int got = sigtimedwait(&signals, nullptr, &wait);
        if (got == SIGTERM || got == SIGINT) {
            std::fputs("<6>stopping after the readouts under way\n", stderr);
            notify("STOPPING=1");
            service.request_stop();
        } else if (got == SIGHUP) {
            timespec now{};
            clock_gettime(CLOCK_MONOTONIC, &now);
            // systemd matches the reload to its request by this time.
            notify("RELOADING=1\nMONOTONIC_USEC=" +
                   std::to_string(static_cast<int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000));
            ReaderConfig again;
            if (read_reader_config(config_file, again, error)) {
                service.reload(again);
            } else {
                std::fprintf(stderr, "<3>%s; the config in use stays\n", config_error_text(config_file, error).c_str());
            }
            notify("READY=1\nSTATUS=" + service.status());
        } else if (service.longest_silence_ms() < kLongestReadoutMs) {
            notify("WATCHDOG=1\nSTATUS=" + service.status());
        } else {
            // A worker stuck in a readout: no ping, so that the watchdog restarts the service.
            notify("STATUS=a bus has shown no sign of life for " +
                   std::to_string(service.longest_silence_ms() / 1000) + " s");
        }
    }
    service.wait();
    return service.failed() ? 1 : 0;
}
