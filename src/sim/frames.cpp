// The slave's receiver and the RSP_UD it sends.
#include <cstdarg>
#include <cstdio>

#include "platform/clock.h"
#include "sim/sim_internal.h"

uint8_t sim_sum(const uint8_t* bytes, int count) {
    unsigned sum = 0;
    for (int i = 0; i < count; ++i) sum += bytes[i];
    return static_cast<uint8_t>(sum);
}

SimScan sim_scan_frame(const uint8_t* bytes, int count, SimFrame& frame) {
    if (count <= 0) return SimScan::need_more;
    if (bytes[0] == 0x10) {
        if (count < 5) return SimScan::need_more;
        if (bytes[4] != 0x16 || bytes[3] != sim_sum(bytes + 1, 2)) return SimScan::bad_frame;
        frame = SimFrame{};
        frame.kind = SimFrameKind::short_frame;
        frame.c = bytes[1];
        frame.a = bytes[2];
        frame.length = 5;
        return SimScan::frame;
    }
    if (bytes[0] == 0x68) {
        if (count < 4) return SimScan::need_more;
        int l = bytes[1];
        if (bytes[2] != l || bytes[3] != 0x68 || l < 3) return SimScan::bad_frame;
        int length = l + 6;
        if (count < length) return SimScan::need_more;
        if (bytes[length - 1] != 0x16 || bytes[length - 2] != sim_sum(bytes + 4, l)) return SimScan::bad_frame;
        frame = SimFrame{};
        frame.kind = SimFrameKind::long_frame;
        frame.c = bytes[4];
        frame.a = bytes[5];
        frame.ci = bytes[6];
        frame.data = bytes + 7;
        frame.data_length = l - 3;
        frame.length = length;
        return SimScan::frame;
    }
    return SimScan::not_a_start;
}

void sim_append_record(const SimRecord& record, const SimDevice& device, std::vector<uint8_t>& out) {
    out.insert(out.end(), record.head.begin(), record.head.end());
    if (record.parameter == SimParameter::clock) {
        uint8_t type_f[4];
        sim_clock_type_f(device, type_f);
        out.insert(out.end(), type_f, type_f + 4);
        return;
    }
    if (record.data_width <= 0) {
        out.insert(out.end(), record.data.begin(), record.data.end());
        return;
    }
    int64_t value = record.base;
    if (record.parameter == SimParameter::sensor_type) value += device.sensor_type;
    if (record.parameter == SimParameter::temperature_offset) value += device.temperature_offset;
    // Two's complement, least significant byte first.
    auto bits = static_cast<uint64_t>(value);
    for (int i = 0; i < record.data_width; ++i) out.push_back(static_cast<uint8_t>(bits >> (8 * i)));
}

std::vector<uint8_t> sim_build_rsp_ud(const SimDevice& device, const SimTelegram& telegram) {
    std::vector<uint8_t> frame = {0x68, 0, 0, 0x68, 0x08, device.primary, 0x72,
                                  device.id[0], device.id[1], device.id[2], device.id[3],
                                  static_cast<uint8_t>(device.manufacturer & 0xFF),
                                  static_cast<uint8_t>(device.manufacturer >> 8),
                                  device.version, device.medium, device.access, device.status, 0x00, 0x00};
    std::size_t last_record_at = frame.size();
    for (const SimRecord& record : telegram) {
        last_record_at = frame.size();
        sim_append_record(record, device, frame);
    }
    bool announces_more = !telegram.empty() && !telegram.back().head.empty() && telegram.back().head[0] == 0x1F;
    if (device.endless_more && !announces_more) {
        // Manufacturer data (0x0F) runs to the end of the telegram: it announces more as 0x1F.
        bool ends_in_manufacturer_data = !telegram.empty() && !telegram.back().head.empty() &&
                                         telegram.back().head[0] == 0x0F;
        if (ends_in_manufacturer_data) {
            frame[last_record_at] = 0x1F;
        } else {
            frame.push_back(0x1F);
        }
    }
    // The loader keeps telegrams within L = 255; a fault's extra byte is then left off.
    if (frame.size() > kSimMaxLongFrame - 2) frame.resize(kSimMaxLongFrame - 2);
    auto l = static_cast<uint8_t>(frame.size() - 4);
    frame[1] = l;
    frame[2] = l;
    frame.push_back(sim_sum(frame.data() + 4, l));
    frame.push_back(0x16);
    return frame;
}

std::string sim_hex(const uint8_t* bytes, int count) {
    std::string text;
    char buf[4];
    for (int i = 0; i < count; ++i) {
        std::snprintf(buf, sizeof buf, i ? " %02X" : "%02X", bytes[i]);
        text += buf;
    }
    return text;
}

void sim_set_log(SimBus& bus, SimLogSink sink, void* context) {
    bus.log = sink;
    bus.log_context = context;
    bus.log_origin_ms = monotonic_ms();
}

void sim_log(SimBus& bus, const char* fmt, ...) {
    if (!bus.log) return;
    char text[2048];
    int used = std::snprintf(text, sizeof text, "%8lld ms  ", static_cast<long long>(monotonic_ms() - bus.log_origin_ms));
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(text + used, sizeof text - used, fmt, ap);
    va_end(ap);
    bus.log(bus.log_context, text);
}

uint64_t sim_next_random(uint64_t& state) {
    // splitmix64
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

int sim_random_below(uint64_t& state, int bound) {
    if (bound <= 1) return 0;
    return static_cast<int>(sim_next_random(state) % static_cast<uint64_t>(bound));
}

bool sim_random_chance(uint64_t& state, double rate) {
    if (rate >= 1.0) return true;
    if (rate <= 0.0) return false;
    return static_cast<double>(sim_next_random(state) >> 11) * 0x1.0p-53 < rate;
}
