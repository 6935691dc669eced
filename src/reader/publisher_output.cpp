#include "reader/reader_output.h"

#ifdef TARVO_HAVE_MQTT
#include <map>

#include "cli/mqtt_output.h"
#include "publish/publisher.h"

namespace {

// At the end and before a restart: long enough for a broker that is there to take a pass,
// short enough for systemd's stop timeout after the readout under way.
constexpr int kFlushMs = 10000;

void say_line(void* context, int priority, const std::string& text) {
    static_cast<const ReaderLog*>(context)->say(priority, "mqtt: " + text);
}

class PublisherOutput : public ReaderOutput {
public:
    PublisherOutput(const ReaderConfig& config, const ReaderLog& log) : log_(log) { start(config.mqtt); }
    ~PublisherOutput() override { stop(); }
    const char* name() const override { return "the MQTT publisher"; }

    bool pass_started(const PassReport& pass, std::string&) override {
        started_at_[pass.bus] = pass.started_at;
        return true;
    }
    bool reading(const MeterReading& r, std::string&) override {
        if (publisher_) {
            publisher_readout(*publisher_, publish_readout_of(r.bus, r.device, r.read_at, r.failure, r.result.get()));
        }
        return true;
    }
    bool pass_ended(const PassReport& pass, std::string&) override {
        if (!publisher_) return true;
        PublishPass summary;
        summary.bus = pass.bus;
        summary.pass = pass.pass;
        summary.started_at = started_at_[pass.bus];
        summary.ended_at = pass.ended_at;
        summary.listed = pass.count;
        summary.read = pass.read;
        if (pass.health) summary.health = publish_health_of(*pass.health);
        publisher_pass(*publisher_, summary);
        return true;
    }
    void reloaded(const ReaderConfig& config) override {
        if (config.mqtt == settings_) return;
        log_.say(kLogInfo, config.mqtt ? (publisher_ ? "mqtt: the [mqtt] section changed: publishing again with it"
                                                     : "mqtt: publishing to " + config.mqtt->host)
                                       : "mqtt: no [mqtt] section any more: publishing ends");
        stop();
        start(config.mqtt);
    }
    void finish() override { stop(); }

private:
    void start(const std::optional<MqttSettings>& settings) {
        settings_ = settings;
        if (settings) publisher_ = publisher_start(*settings, PublisherLog{say_line, &log_});
    }
    void stop() {
        if (!publisher_) return;
        const int64_t left = publisher_flush(*publisher_, kFlushMs);
        if (left > 0) {
            log_.say(kLogWarning, "mqtt: " + std::to_string(left) + (left == 1 ? " readout" : " readouts") +
                                      " not published; the store has them");
        }
        publisher_stop(publisher_);
        publisher_ = nullptr;
    }

    ReaderLog log_;
    std::optional<MqttSettings> settings_;
    Publisher* publisher_ = nullptr;
    std::map<std::string, std::string> started_at_;  // each bus's pass under way
};

}  // namespace

std::unique_ptr<ReaderOutput> open_mqtt_output(const ReaderConfig& config, const ReaderLog& log) {
    return std::make_unique<PublisherOutput>(config, log);
}

#else

std::unique_ptr<ReaderOutput> open_mqtt_output(const ReaderConfig&, const ReaderLog&) { return nullptr; }

#endif
