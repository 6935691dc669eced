#include "mbus/commissioning/diagnose.h"

#include "mbus/link/baud_rates.h"
#include "platform/clock.h"

namespace {

constexpr int kListenSliceMs = 50;
// Before the patient read: quiet kPatientQuietMs (the latest answer it looks for), at most this.
constexpr int kQuietMaxMs = 3 * kPatientQuietMs;

// What came while listening: the first byte tells a late answer from noise.
struct Heard {
    int slices = 0;  // that brought bytes
    int first_byte = -1;
};

// Reads what comes and counts the slices that brought bytes.
Heard slices_heard(BusLine& line, int slices) {
    Heard heard;
    for (int i = 0; i < slices; ++i) {
        sleep_ms(kListenSliceMs);
        bool any = false;
        for (;;) {
            uint8_t chunk[kSerialReadSize];
            int count = 0;
            if (!serial_read(line.port, chunk, &count) || count == 0) break;
            if (heard.first_byte < 0) heard.first_byte = chunk[0];
            any = true;
        }
        heard.slices += any ? 1 : 0;
    }
    return heard;
}

Heard wait_for_quiet(BusLine& line, int quiet_ms) {
    Heard heard;
    int quiet = 0;
    for (int waited = 0; quiet < quiet_ms && waited < kQuietMaxMs; waited += kListenSliceMs) {
        const Heard slice = slices_heard(line, 1);
        if (heard.first_byte < 0) heard.first_byte = slice.first_byte;
        heard.slices += slice.slices;
        quiet = slice.slices ? 0 : quiet + kListenSliceMs;
    }
    return heard;
}

// The first bytes of an acknowledgement, a short or a long frame.
bool starts_an_answer(int byte) { return byte == kAck || byte == 0x10 || byte == 0x68; }

// Bytes while nothing is asked: each slice that brought some counts once.
void listen(BusLine& line, int listen_ms, LineCounters& bus) { bus.idle_noise += slices_heard(line, listen_ms / kListenSliceMs).slices; }

// The line's settings for measuring: fast timing, so that an answer's first byte is timed and
// compared with the window; the caller's repeats and extra wait stay.
BusLine measuring(const BusLine& line) {
    BusLine fast = line;
    fast.settings.timing = TimingMode::fast;
    return fast;
}

}  // namespace

LateHeard listen_for_late_answer(BusLine& line) {
    const Heard heard = wait_for_quiet(line, kPatientQuietMs);
    if (heard.slices == 0) return LateHeard::nothing;
    return starts_an_answer(heard.first_byte) ? LateHeard::answer : LateHeard::noise;
}

namespace {

// After a read in which nothing came: the next request goes at once in fast timing, so an
// answer past the window would land in another's. It is let come first, and counted late for
// the way the device was read; bytes that start no answer are noise.
void await_late_answer(BusLine& line, const DeviceAnswer& read, LineHealth& health, const BusDevice& d, bool by_primary) {
    if (read.answered || read.heard || read.line_lost) return;
    const LateHeard heard = listen_for_late_answer(line);
    if (heard == LateHeard::nothing) return;
    if (heard == LateHeard::noise) {
        ++health.bus.idle_noise;
        return;
    }
    DeviceHealth& h = health_device(health, d.secondary);
    ++(by_primary ? h.by_primary : h.by_secondary).late;
    ++health.bus.late;
}

bool read_device(BusLine& line, const BusDevice& d, int reads, HealthWatch& watch, LineHealth& health,
                 const Control& control) {
    const int baud = d.baud > 0 ? d.baud : line.baud;
    if (!line_at_rate(line, baud)) return false;
    const BusLine fast = measuring(line);
    watch.device(d.secondary, baud);
    for (int i = 0; i < reads && !stop_requested(control); ++i) {
        if (d.primary >= 0 && d.primary <= kMaxReadablePrimaryAddress) {
            await_late_answer(line, read_by_primary(fast, d.primary, d.answer_wait_ms), health, d, true);
        }
        await_late_answer(line, read_by_secondary(fast, d.secondary, d.answer_wait_ms), health, d, false);
    }
    watch.device("", baud);
    return true;
}

// A device silent at its rate, asked at every other; the first that answers is kept. These
// exchanges are not counted: they are not the device's at its rate.
int other_rate_of(BusLine& line, const BusDevice& d, const Control& control) {
    const int own = d.baud > 0 ? d.baud : line.baud;
    for (int rate : kBaudRates) {
        if (rate == own || stop_requested(control) || !line_at_rate(line, rate)) continue;
        if (read_by_secondary(measuring(line), d.secondary).answered) return rate;
    }
    return 0;
}

}  // namespace

void read_patiently(BusLine& line, const BusDevice& d, HealthWatch& watch) {
    const int baud = d.baud > 0 ? d.baud : line.baud;
    if (!line_at_rate(line, baud)) return;
    // A late answer of the reads before must not be taken for this one's.
    wait_for_quiet(line, kPatientQuietMs);
    BusLine fast = measuring(line);
    fast.settings.extra_wait_ms = kExtraWaitMaxMs;
    watch.device(d.secondary, baud);
    read_by_secondary(fast, d.secondary);
    watch.device("", baud);
}

void diagnose_bus(BusLine& line, const std::vector<BusDevice>& devices, const DiagnoseOptions& options,
                  const Control& control, DiagnoseResult& result) {
    result = DiagnoseResult{};
    const int line_rate = line.baud;
    {
        HealthWatch watch(result.health);
        listen(line, options.listen_ms, result.health.bus);
        int step = 0;
        for (const BusDevice& d : devices) {
            if (stop_requested(control)) break;
            Progress p;
            p.phase = Phase::reading;
            p.step = ++step;
            p.of = static_cast<int>(devices.size());
            p.baud = d.baud > 0 ? d.baud : line.baud;
            p.secondary = d.secondary;
            report(control, p);
            if (!read_device(line, d, options.reads, watch, result.health, control)) continue;
            const LineCounters total = device_total(health_device(result.health, d.secondary));
            if (total.late > 0 || total.answers < total.attempts) read_patiently(line, d, watch);
            if (line.port && serial_line_lost(line.port)) {
                result.line_lost = true;
                break;
            }
        }
    }
    for (const BusDevice& d : devices) {
        if (result.line_lost || stop_requested(control)) break;
        DeviceHealth& h = health_device(result.health, d.secondary);
        if (device_total(h).answers == 0) h.other_rate = other_rate_of(line, d, control);
    }
    result.stopped = stop_requested(control);
    line_at_rate(line, line_rate);
    result.report = judge_health(result.health);
}
