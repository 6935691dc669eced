// The bus as a serial line in-process: requests in, answers out when they are due.
#include <algorithm>

#include "platform/clock.h"
#include "sim/sim_internal.h"

namespace {

int line_write(void* context, const uint8_t* bytes, int count) {
    SimLine& line = *static_cast<SimLine*>(context);
    int64_t now = monotonic_ms();
    SimAnswer answer;
    sim_receive(*line.bus, line.receiver, bytes, count, line.baud, now, answer);
    sim_schedule(line.queue, answer, now);
    return count;
}

int line_read(void* context, uint8_t* buffer, int capacity) {
    SimLine& line = *static_cast<SimLine*>(context);
    int64_t now = monotonic_ms();
    sim_idle_noise(*line.bus, line.queue, line.noise_checked_ms, now);
    int got = 0;
    // In order of arrival: a later piece never overtakes an earlier one.
    while (!line.queue.empty() && line.queue.front().due_ms <= now && got < capacity) {
        std::vector<uint8_t>& bytes = line.queue.front().bytes;
        int take = std::min(capacity - got, static_cast<int>(bytes.size()));
        std::copy(bytes.begin(), bytes.begin() + take, buffer + got);
        got += take;
        bytes.erase(bytes.begin(), bytes.begin() + take);
        if (bytes.empty()) line.queue.erase(line.queue.begin());
    }
    return got;
}

// The tool closed its port: what was on its way is gone.
void line_close(void* context) {
    SimLine& line = *static_cast<SimLine*>(context);
    line.receiver.pending.clear();
    line.queue.clear();
}

constexpr SerialLineOps kLineOps = {line_write, line_read, line_close};

}  // namespace

void sim_line_init(SimLine& line, SimBus& bus, int baud) {
    line.bus = &bus;
    line.baud = baud;
    line.receiver = SimReceiver{};
    line.queue.clear();
}

const SerialLineOps* sim_line_ops() { return &kLineOps; }
