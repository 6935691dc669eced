// Fault descriptions and what they do to an answer on its way to the tool.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "sim/sim_internal.h"

namespace {

struct FaultKindRow {
    SimFaultKind kind;
    const char* name;
    bool on_device;  // KIND:DEVICE rather than KIND:RATE[:DEVICE]
};
constexpr FaultKindRow kFaultKinds[] = {
    {SimFaultKind::drop, "drop", false},
    {SimFaultKind::checksum, "checksum", false},
    {SimFaultKind::noise, "noise", false},
    {SimFaultKind::chunked, "chunked", false},
    {SimFaultKind::late, "late", false},
    {SimFaultKind::idle_noise, "idle-noise", false},
    {SimFaultKind::endless_more, "endless-more", true},
    {SimFaultKind::duplicate, "duplicate", true},
    {SimFaultKind::mute_after_select, "mute-after-select", true},
    {SimFaultKind::merged_pair, "merged-pair", true},
    {SimFaultKind::keeps_time, "keeps-time", true},
};

const FaultKindRow* find_kind(const std::string& name) {
    for (const FaultKindRow& row : kFaultKinds) {
        if (name == row.name) return &row;
    }
    return nullptr;
}

const char* kind_name(SimFaultKind kind) {
    for (const FaultKindRow& row : kFaultKinds) {
        if (row.kind == kind) return row.name;
    }
    return "?";
}

bool parse_rate(const std::string& text, double& rate) {
    if (text.empty()) return false;
    char* end = nullptr;
    rate = std::strtod(text.c_str(), &end);
    return *end == '\0' && rate >= 0.0 && rate <= 1.0;
}

// A second device with the same address answers every request together with the first, so
// their frames always meet. Its readings differ in two bytes that keep the checksum (one byte
// one higher, another one lower), and then the AND of the two frames never has a valid checksum:
// the AND loses the lowest set bit of the lowered byte and keeps the raised one as it was.
// A telegram without such a pair stays the same, and the two then read as one device.
void make_readings_differ(SimTelegram& telegram) {
    std::vector<uint8_t*> bytes;
    for (SimRecord& record : telegram) {
        for (uint8_t& b : record.data) bytes.push_back(&b);
    }
    auto pick = [&](bool (*fits)(uint8_t), const uint8_t* other) -> uint8_t* {
        for (uint8_t* b : bytes) {
            if (b != other && fits(*b)) return b;
        }
        return nullptr;
    };
    // Digits stay decimal where they can: raise a low nibble 0..8, lower one 1..9.
    uint8_t* raised = pick([](uint8_t b) { return (b & 1) == 0 && (b & 0x0F) <= 8; }, nullptr);
    if (!raised) raised = pick([](uint8_t b) { return (b & 1) == 0; }, nullptr);
    uint8_t* lowered = pick([](uint8_t b) { return (b & 0x0F) >= 1 && (b & 0x0F) <= 9; }, raised);
    if (!lowered) lowered = pick([](uint8_t b) { return b != 0; }, raised);
    if (!raised || !lowered) return;
    *raised += 1;
    *lowered -= 1;
}

bool sound_frame(const std::vector<uint8_t>& f) {
    size_t n = f.size();
    if (n < 9 || f[0] != 0x68 || f[1] != f[2] || f[3] != 0x68 || n != static_cast<size_t>(f[1]) + 6) return false;
    return f[n - 1] == 0x16 && sim_sum(f.data() + 4, static_cast<int>(n) - 6) == f[n - 2];
}

// A partner whose number shares every digit but the last two: both answer under the same
// wildcard masks, and their RSP_UD, ANDed on the bus, make a sound frame of a number that
// neither has. The first such number (counting up) is taken; false when there is none.
bool add_merging_partner(SimBus& bus, SimDevice& device) {
    SimDevice partner = device;
    partner.name += "-pair";
    const std::vector<uint8_t> own = sim_build_rsp_ud(device, device.telegrams.front());
    for (int last = 0; last < 100; ++last) {
        partner.id[0] = static_cast<uint8_t>((last / 10) << 4 | (last % 10));
        uint8_t merged_id = partner.id[0] & device.id[0];
        if (merged_id == device.id[0] || merged_id == partner.id[0]) continue;
        // Neither the partner's number nor the merged one may belong to a device already there.
        bool taken = false;
        for (const SimDevice& other : bus.devices) {
            bool same_rest = std::memcmp(other.id + 1, device.id + 1, 3) == 0;
            if (same_rest && (other.id[0] == merged_id || other.id[0] == partner.id[0])) taken = true;
        }
        if (taken) continue;
        std::vector<uint8_t> merged = sim_collide({own, sim_build_rsp_ud(partner, partner.telegrams.front())}, {0, 0});
        if (!sound_frame(merged)) continue;
        bus.devices.push_back(partner);
        return true;
    }
    return false;
}

bool apply_device_fault(SimBus& bus, SimFaultKind kind, SimDevice& device) {
    switch (kind) {
        case SimFaultKind::endless_more:
            device.endless_more = true;
            return true;
        case SimFaultKind::mute_after_select:
            device.mute_after_select = true;
            return true;
        case SimFaultKind::keeps_time:
            device.keeps_time = true;
            return true;
        case SimFaultKind::duplicate: {
            SimDevice copy = device;
            copy.name += "-copy";
            for (SimTelegram& telegram : copy.telegrams) make_readings_differ(telegram);
            bus.devices.push_back(copy);
            return true;
        }
        case SimFaultKind::merged_pair:
            return add_merging_partner(bus, device);
        default:
            return false;
    }
}

bool sent_by(const SimLineAnswer& answer, const std::string& device) {
    if (device.empty()) return true;
    for (const SimDevice* sender : answer.senders) {
        if (sender->name == device) return true;
    }
    return false;
}

void note(SimLineAnswer& answer, SimFaultKind kind) {
    if (!answer.faults.empty()) answer.faults += ", ";
    answer.faults += kind_name(kind);
}

}  // namespace

bool sim_add_fault(SimBus& bus, const char* described, std::string& error) {
    std::string text = described ? described : "";
    std::vector<std::string> parts;
    size_t start = 0;
    while (true) {
        size_t colon = text.find(':', start);
        parts.push_back(text.substr(start, colon == std::string::npos ? std::string::npos : colon - start));
        if (colon == std::string::npos) break;
        start = colon + 1;
    }
    const FaultKindRow* row = find_kind(parts[0]);
    if (!row) {
        error = "unknown fault \"" + parts[0] +
                "\"; one of drop, checksum, noise, chunked, late, idle-noise, endless-more, duplicate, mute-after-select, merged-pair, keeps-time";
        return false;
    }
    if (row->on_device) {
        SimDevice* device = parts.size() == 2 ? sim_find_device(bus, parts[1].c_str()) : nullptr;
        if (parts.size() != 2) {
            error = std::string("fault ") + row->name + " takes a device: " + row->name + ":DEVICE";
            return false;
        }
        if (!device) {
            error = "fault " + text + ": no device named or numbered \"" + parts[1] + "\"";
            return false;
        }
        if (apply_device_fault(bus, row->kind, *device)) return true;
        error = "fault " + text + ": no number beside the device's makes answers that merge into a sound frame";
        return false;
    }
    SimFault fault;
    fault.kind = row->kind;
    if (parts.size() < 2 || parts.size() > 3 || !parse_rate(parts[1], fault.rate)) {
        error = std::string("fault ") + row->name + " takes a rate from 0 to 1: " + row->name + ":RATE[:DEVICE]";
        return false;
    }
    if (parts.size() == 3) {
        const SimDevice* device = sim_find_device(bus, parts[2].c_str());
        if (!device) {
            error = "fault " + text + ": no device named or numbered \"" + parts[2] + "\"";
            return false;
        }
        fault.device = device->name;
    }
    uint64_t mix = bus.seed * 0x100000001B3ull + bus.faults.size() + 1;
    fault.rng = sim_next_random(mix);
    // Kept in the order of application; faults of one kind in the order given.
    auto at = bus.faults.begin();
    while (at != bus.faults.end() && at->kind <= fault.kind) ++at;
    bus.faults.insert(at, fault);
    return true;
}

bool sim_has_idle_noise(const SimBus& bus) {
    return std::any_of(bus.faults.begin(), bus.faults.end(),
                       [](const SimFault& f) { return f.kind == SimFaultKind::idle_noise; });
}

void sim_idle_noise(SimBus& bus, std::vector<SimTimedBytes>& queue, int64_t& checked_ms, int64_t now_ms) {
    // A long quiet wait is looked at as its last second only.
    constexpr int kSlicesMax = 1000 / kSimNoiseSliceMs;
    if (checked_ms < 0 || now_ms - checked_ms > kSlicesMax * kSimNoiseSliceMs) {
        checked_ms = now_ms - (checked_ms < 0 ? 0 : kSlicesMax * kSimNoiseSliceMs);
    }
    for (; checked_ms + kSimNoiseSliceMs <= now_ms; checked_ms += kSimNoiseSliceMs) {
        for (SimFault& fault : bus.faults) {
            if (fault.kind != SimFaultKind::idle_noise || !queue.empty()) continue;
            if (!sim_random_chance(fault.rng, fault.rate)) continue;
            const auto byte = static_cast<uint8_t>(sim_random_below(fault.rng, 256));
            queue.push_back(SimTimedBytes{now_ms, {byte}});
            sim_log(bus, "noise   %02X  (faults: idle-noise)", byte);
        }
    }
}

void sim_apply_faults(SimBus& bus, int baud, SimLineAnswer& answer) {
    int pause = sim_read_pause_ms(baud, answer.long_answer);
    for (SimFault& fault : bus.faults) {
        if (answer.bytes.empty() || !sent_by(answer, fault.device)) continue;
        if (!sim_random_chance(fault.rng, fault.rate)) continue;
        std::vector<uint8_t>& bytes = answer.bytes;
        std::vector<int>& at = answer.at_ms;
        switch (fault.kind) {
            case SimFaultKind::drop:
                bytes.clear();
                at.clear();
                break;
            case SimFaultKind::checksum:
                // Only a frame has a checksum; a lone E5 passes untouched.
                if (bytes.size() < 6 || bytes[0] != 0x68) continue;
                bytes[bytes.size() - 2] += static_cast<uint8_t>(1 + sim_random_below(fault.rng, 255));
                break;
            case SimFaultKind::noise: {
                int count = 1 + sim_random_below(fault.rng, 3);
                // Half of the time before the answer, else somewhere inside it.
                int where = sim_random_chance(fault.rng, 0.5) ? 0 : sim_random_below(fault.rng, static_cast<int>(bytes.size()));
                int when = at[where];
                for (int i = 0; i < count; ++i) {
                    bytes.insert(bytes.begin() + where, static_cast<uint8_t>(sim_random_below(fault.rng, 256)));
                    at.insert(at.begin() + where, when);
                }
                break;
            }
            case SimFaultKind::chunked: {
                // Chunks of 1..8 bytes, each after a pause of up to one of the tool's read pauses.
                int shift = 0;
                size_t next_cut = 1 + sim_random_below(fault.rng, 8);
                for (size_t i = 0; i < bytes.size(); ++i) {
                    if (i == next_cut) {
                        shift += 1 + sim_random_below(fault.rng, pause);
                        next_cut += 1 + sim_random_below(fault.rng, 8);
                    }
                    at[i] += shift;
                }
                break;
            }
            case SimFaultKind::late: {
                // Complete just before the tool's last read, half a read pause ahead of it.
                int due = sim_settling_ms(baud) + 9 * pause - std::max(1, pause / 2);
                int shift = due - at.back();
                if (shift > 0) {
                    for (int& t : at) t += shift;
                }
                break;
            }
            default:
                continue;
        }
        note(answer, fault.kind);
    }
}
