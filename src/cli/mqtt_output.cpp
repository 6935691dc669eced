#include "cli/mqtt_output.h"

#include <algorithm>

#include "mbus/commissioning/health_rules.h"
#include "platform/text.h"

PublishReadout publish_readout_of(const std::string& bus, const BusDevice& device, const std::string& read_at,
                                  const std::string& failure, const ReadoutResult* result) {
    PublishReadout r;
    r.bus = bus;
    r.secondary = cp1252_to_utf8(device.secondary.c_str());
    r.primary = device.primary;
    r.read_at = read_at;
    r.read_whole = failure.empty() && result;
    const int kept = result ? std::min(result->telegram_count, kMaxTelegrams) : 0;
    for (int k = 0; k < kept; ++k) {
        const ReceivedTelegram& t = result->telegrams[k];
        r.telegrams.emplace_back(t.bytes, t.bytes + t.length);
    }
    return r;
}

std::vector<PublishDeviceHealth> publish_health_of(const LineHealth& health) {
    std::vector<PublishDeviceHealth> out;
    for (const DeviceHealthSummary& d : device_health_summaries(judge_health(health))) {
        PublishDeviceHealth h;
        h.secondary = cp1252_to_utf8(d.secondary.c_str());
        h.verdict = d.verdict;
        h.cause = d.cause;
        h.attempts = d.attempts;
        h.answers = d.answers;
        h.lost = d.lost;
        h.answer_median_ms = d.answer_median_ms;
        h.answer_max_ms = d.answer_max_ms;
        h.answer_wait_ms = d.answer_wait_ms;
        out.push_back(std::move(h));
    }
    return out;
}

PublishReadout publish_readout_of(const std::string& bus, const DeviceReading& reading) {
    return publish_readout_of(bus, *reading.device, reading.read_at, reading.failure, reading.result);
}

#ifdef TARVO_HAVE_MQTT
#include <mutex>

struct BusPublisher {
    Publisher* publisher = nullptr;
};

namespace {

void say_line(void* context, int, const std::string& text) {
    static std::mutex one_line_at_a_time;
    std::lock_guard<std::mutex> lock(one_line_at_a_time);
    *static_cast<std::ostream*>(context) << "tarvo-cli: mqtt: " << text << '\n' << std::flush;
}

bool read_settings(const std::string& file, MqttSettings& settings, std::ostream& err) {
    bool present = false;
    std::string error;
    if (!read_mqtt_settings(file, settings, present, error)) {
        err << "tarvo-cli: --mqtt: " << error << '\n';
        return false;
    }
    if (!present) {
        err << "tarvo-cli: --mqtt: " << file << " has no [mqtt] section\n";
        return false;
    }
    return true;
}

}  // namespace

bool bus_publisher_check(const std::string& file, std::ostream& err) {
    MqttSettings settings;
    return read_settings(file, settings, err);
}

BusPublisher* bus_publisher_open(const std::string& file, std::ostream& err) {
    MqttSettings settings;
    if (!read_settings(file, settings, err)) return nullptr;
    PublisherLog log{say_line, &err};
    Publisher* publisher = publisher_start(settings, log);
    if (!publisher) return nullptr;
    return new BusPublisher{publisher};
}

void bus_publisher_readout(BusPublisher& p, const std::string& bus, const DeviceReading& reading) {
    publisher_readout(*p.publisher, publish_readout_of(bus, reading));
}

void bus_publisher_pass(BusPublisher& p, const std::string& bus, const std::string& started_at, const PassEnd& pass) {
    PublishPass summary;
    summary.bus = bus;
    summary.pass = pass.pass;
    summary.started_at = started_at;
    summary.ended_at = pass.ended_at;
    summary.listed = pass.count;
    summary.read = pass.read;
    if (pass.health) summary.health = publish_health_of(*pass.health);
    publisher_pass(*p.publisher, summary);
}

bool bus_publisher_close(BusPublisher* p, int timeout_ms, std::ostream& err) {
    if (!p) return true;
    const int64_t left = publisher_flush(*p->publisher, timeout_ms);
    if (left > 0) err << "tarvo-cli: mqtt: " << left << (left == 1 ? " readout" : " readouts") << " not published\n";
    publisher_stop(p->publisher);
    delete p;
    return left == 0;
}

#else

struct BusPublisher {};

namespace {
bool no_mqtt(std::ostream& err) {
    err << "tarvo-cli: this build has no MQTT: --mqtt is not available in it (the Linux build has it)\n";
    return false;
}
}  // namespace

bool bus_publisher_check(const std::string&, std::ostream& err) { return no_mqtt(err); }
BusPublisher* bus_publisher_open(const std::string&, std::ostream& err) {
    no_mqtt(err);
    return nullptr;
}
void bus_publisher_readout(BusPublisher&, const std::string&, const DeviceReading&) {}
void bus_publisher_pass(BusPublisher&, const std::string&, const std::string&, const PassEnd&) {}
bool bus_publisher_close(BusPublisher*, int, std::ostream&) { return true; }

#endif
