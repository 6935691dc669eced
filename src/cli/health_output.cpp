#include "cli/health_output.h"

#include <nlohmann/json.hpp>

#include "cli/typed_output.h"
#include "platform/text.h"

namespace {

using Json = nlohmann::ordered_json;

Json or_null(int32_t value) { return value < 0 ? Json(nullptr) : Json(value); }

struct CounterName {
    int64_t LineCounters::*field;
    const char* json;
    const char* text;
};
constexpr CounterName kCounterNames[] = {
    {&LineCounters::attempts, "attempts", "attempts"},
    {&LineCounters::answers, "answers", "answered"},
    {&LineCounters::silent, "silent", "silent"},
    {&LineCounters::failed_check, "failed_check", "failed check"},
    {&LineCounters::collision, "collision", "collision"},
    {&LineCounters::garbled, "garbled", "garbled"},
    {&LineCounters::late, "late", "late"},
    {&LineCounters::echo, "echo", "echo"},
    {&LineCounters::idle_noise, "idle_noise", "idle noise"},
    {&LineCounters::line_lost, "line_lost", "line lost"},
    {&LineCounters::long_attempts, "long_attempts", nullptr},
    {&LineCounters::long_spoiled, "long_spoiled", nullptr},
};

Json counters_json(const LineCounters& c) {
    Json j;
    for (const CounterName& n : kCounterNames) j[n.json] = c.*n.field;
    const AnswerTimes& t = c.times;
    j["answer_ms"] = t.count == 0 ? Json(nullptr)
                                  : Json{{"min", or_null(t.min_ms)}, {"median", or_null(t.median_ms)}, {"max", or_null(t.max_ms)}};
    j["answer_bits"] = t.count == 0 ? Json(nullptr)
                                    : Json{{"min", or_null(t.min_bits)}, {"median", or_null(t.median_bits)},
                                           {"max", or_null(t.max_bits)}};
    return j;
}

// "24 attempts: 16 answered, 8 silent, 8 late; first byte after 3 / 5 / 1100 ms (7 / 12 / 2640 bit times)"
std::string counters_text(const LineCounters& c) {
    std::string text = std::to_string(c.attempts) + " attempts";
    std::string parts;
    for (const CounterName& n : kCounterNames) {
        if (!n.text || n.field == &LineCounters::attempts || c.*n.field == 0) continue;
        parts += (parts.empty() ? ": " : ", ") + std::to_string(c.*n.field) + " " + n.text;
    }
    text += parts;
    const AnswerTimes& t = c.times;
    if (t.count > 0) {
        text += "; first byte after " + std::to_string(t.min_ms) + " / " + std::to_string(t.median_ms) + " / " +
                std::to_string(t.max_ms) + " ms (" + std::to_string(t.min_bits) + " / " +
                std::to_string(t.median_bits) + " / " + std::to_string(t.max_bits) + " bit times)";
    }
    return text;
}

std::string device_name(const DeviceHealth& d) {
    std::string name = cp1252_to_utf8(d.secondary.c_str());
    if (d.primary >= 0) name += " at primary " + std::to_string(d.primary);
    if (d.baud > 0) name += ", " + std::to_string(d.baud) + " bit/s";
    return name;
}

bool shown(const HealthPrinting& printing, const DeviceHealth& d) {
    return printing.device.empty() || cp1252_to_utf8(d.secondary.c_str()) == printing.device;
}

}  // namespace

namespace {

Json bus_json(const HealthReport& report, const LineHealth& health) {
    Json findings = Json::array();
    for (const Finding& f : report.bus) findings.push_back({{"verdict", verdict_name(f.verdict)}, {"cause", f.cause}});
    return {{"findings", findings}, {"counters", counters_json(health.bus)}};
}

Json devices_json(const HealthReport& report, const HealthPrinting& printing) {
    Json devices = Json::array();
    for (const HealthReport::Device& e : report.devices) {
        const DeviceHealth& d = *e.device;
        if (!shown(printing, d)) continue;
        devices.push_back({{"secondary", cp1252_to_utf8(d.secondary.c_str())},
                           {"primary", or_null(d.primary)},
                           {"baud", or_null(d.baud > 0 ? d.baud : -1)},
                           {"verdict", verdict_name(e.finding.verdict)},
                           {"cause", e.finding.cause},
                           {"answer_wait_ms", e.answer_wait_ms > 0 ? Json(e.answer_wait_ms) : Json(nullptr)},
                           {"other_rate", d.other_rate > 0 ? Json(d.other_rate) : Json(nullptr)},
                           {"counters", counters_json(device_total(d))},
                           {"by_primary", counters_json(d.by_primary)},
                           {"by_secondary", counters_json(d.by_secondary)}});
    }
    return devices;
}

// "bus: ..." for the live bus, "bus hall-a: ..." for one of a store's.
void print_text(const HealthReport& report, const LineHealth& health, const HealthPrinting& printing,
                const std::string& name, std::ostream& out) {
    const std::string bus = name.empty() ? "bus" : "bus " + name;
    for (const Finding& f : report.bus) out << bus << ": " << verdict_name(f.verdict) << ": " << f.cause << "\n";
    out << "  " << counters_text(health.bus) << "\n";
    for (const HealthReport::Device& e : report.devices) {
        const DeviceHealth& d = *e.device;
        if (!shown(printing, d)) continue;
        out << device_name(d) << ": " << verdict_name(e.finding.verdict) << ": " << e.finding.cause;
        if (e.answer_wait_ms > 0) out << " (answer wait " << e.answer_wait_ms << " ms)";
        out << "\n";
        if (d.by_primary.attempts > 0) out << "  by primary: " << counters_text(d.by_primary) << "\n";
        if (d.by_secondary.attempts > 0) out << "  by secondary: " << counters_text(d.by_secondary) << "\n";
    }
}

}  // namespace

void print_health(const HealthReport& report, const LineHealth& health, const HealthPrinting& printing,
                  std::ostream& out) {
    if (!printing.json) {
        print_text(report, health, printing, "", out);
        return;
    }
    Json doc = {{"format", 1}, {"type", "tarvo-line-health"}};
    if (printing.passes >= 0) doc["passes"] = printing.passes;
    doc["bus"] = bus_json(report, health);
    doc["devices"] = devices_json(report, printing);
    print_json_document(out, doc);
}

void print_bus_health(const std::vector<BusHealthSection>& sections, const HealthPrinting& printing, std::ostream& out) {
    if (!printing.json) {
        for (std::size_t i = 0; i < sections.size(); ++i) {
            if (i > 0) out << "\n";
            print_text(sections[i].report, *sections[i].health, printing, sections[i].name, out);
        }
        return;
    }
    Json buses = Json::array();
    int passes = 0;
    for (const BusHealthSection& b : sections) {
        passes += b.passes;
        buses.push_back({{"name", b.name},
                         {"passes", b.passes},
                         {"bus", bus_json(b.report, *b.health)},
                         {"devices", devices_json(b.report, printing)}});
    }
    print_json_document(out, {{"format", 1}, {"type", "tarvo-line-health"}, {"passes", passes}, {"buses", buses}});
}

int health_status(const HealthReport& report, const HealthPrinting& printing) {
    for (const Finding& f : report.bus) {
        if (printing.device.empty() && f.verdict != Verdict::ok) return 1;
    }
    for (const HealthReport::Device& e : report.devices) {
        if (shown(printing, *e.device) && e.finding.verdict != Verdict::ok) return 1;
    }
    return 0;
}
