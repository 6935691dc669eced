#pragma once
// Publishing whole readings to an MQTT broker, with Home Assistant discovery made from the
// records (docs/mqtt.md). The reading side hands over each device's readout and each pass's
// summary; the publisher keeps them in a bounded queue and sends them from its own thread, so
// a broker that is slow or away never holds up a pass. The calls may come from several threads.
#include <cstdint>
#include <string>
#include <vector>

#include "publish/mqtt_settings.h"

// One device's readout in one pass, as the bus gave it.
struct PublishReadout {
    std::string bus;        // the bus's name; for read-bus its device
    std::string secondary;  // the listed secondary address, UTF-8
    int primary = -1;       // the address it was read at; -1: by secondary selection
    std::string read_at;    // UTC, ISO 8601
    bool read_whole = false;
    std::vector<std::vector<uint8_t>> telegrams;  // the valid data telegrams, in order
};

// A device's line health over one pass: its exchanges counted and judged.
struct PublishDeviceHealth {
    std::string secondary;  // the listed secondary address, UTF-8
    std::string verdict = "ok";
    std::string cause;
    int64_t attempts = 0, answers = 0;
    double lost = 0;  // of the attempts, 0..1
    int answer_median_ms = -1, answer_max_ms = -1;  // -1: none timed
    int answer_wait_ms = 0;  // to learn; 0: none
};

struct PublishPass {
    std::string bus;
    int pass = 0;
    std::string started_at, ended_at;  // UTC, ISO 8601
    int listed = 0;                    // devices the pass was to read
    int read = 0;                      // devices read whole
    std::vector<PublishDeviceHealth> health;  // each device the pass tried
};

// Where the publisher's lines go: priority as syslog's (3 error, 4 warning, 6 info); the text
// names no password. Null: standard error.
struct PublisherLog {
    void (*line)(void* context, int priority, const std::string& text) = nullptr;
    void* context = nullptr;
};

struct Publisher;

// Starts the sending thread, which connects at once and again with a growing wait after each
// failure or loss of the broker.
Publisher* publisher_start(const MqttSettings& settings, const PublisherLog& log = {});
void publisher_readout(Publisher& publisher, const PublishReadout& readout);
void publisher_pass(Publisher& publisher, const PublishPass& pass);

struct PublisherCounts {
    int64_t queued = 0;     // readouts waiting for the broker
    int64_t published = 0;  // readouts the broker has taken
    int64_t dropped = 0;    // readouts dropped from a full queue
    bool connected = false;
};
PublisherCounts publisher_counts(Publisher& publisher);

// Waits until the queue is empty and the broker has taken everything, or timeout_ms passes.
// Returns the readouts still waiting.
int64_t publisher_flush(Publisher& publisher, int timeout_ms);
// Says the service offline, disconnects and frees; what is still queued is lost (said).
void publisher_stop(Publisher* publisher);
