// The sending side over libmosquitto: one client and one thread per publisher. Messages are
// handed to the library only while the broker is there, one readout at a time, and a readout
// leaves the queue when it is handed over: the library sends again what a lost connection cut
// off (a persistent session at QoS 1 and 2), so nothing is handed over twice.
#include <mosquitto.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <set>
#include <thread>

#include "publish/ha_messages.h"
#include "publish/publisher.h"

namespace {

// The longest that one mosquitto_loop() call waits for traffic; the other two limits are counted
// in steps of it.
constexpr int kLoopMs = 50;
constexpr int kConnackWaitMs = 10000;
constexpr int kGoodbyeWaitMs = 2000;

// What the queue holds: the messages of one job are handed over together, and the next job waits
// until they are acknowledged.
struct Job {
    std::vector<MqttMessage> messages;
    // Counts towards settings.queue and the published count; push() clears it when it strips a
    // dropped readout down to its configs and removals.
    bool readout = false;
    std::string pass_of;  // a pass's summary: its bus
};

// Finds the messages a newer pass makes obsolete. An empty payload is left out, since published as
// retained it deletes the topic's retained message, and that removal must still reach the broker.
bool is_health_state(const MqttMessage& m) {
    return !m.payload.empty() && m.topic.size() > 7 && m.topic.compare(m.topic.size() - 7, 7, "/health") == 0;
}

// True for removals as well, which are configs with an empty payload; callers that care look at
// the payload themselves.
bool is_config(const MqttMessage& m) {
    return m.topic.size() > 7 && m.topic.compare(m.topic.size() - 7, 7, "/config") == 0;
}

void say_on_stderr(void*, int, const std::string& text) { std::fprintf(stderr, "mqtt: %s\n", text.c_str()); }

std::once_flag library_once;

}  // namespace

// Shared by the callers' threads and the one sending thread. The mutex guards the announcements,
// the queue, the counts and the two flags after them; the library's callbacks run inside calls
// made by the sending thread, so what they change needs no lock.
struct Publisher {
    MqttSettings settings;
    PublisherLog log;

    std::mutex mutex;
    std::condition_variable wake;  // work came, or stop
    std::condition_variable idle;  // the queue emptied
    Announcements announcements;
    std::deque<Job> queue;
    // The jobs in the queue with readout set, without the one being handed over. Whatever adds,
    // takes or strips a readout has to adjust it.
    int64_t queued_readouts = 0;
    PublisherCounts counts;
    bool handing = false;  // a job is with the library, not yet acknowledged
    bool stopping = false;

    // The sending thread's own.
    mosquitto* client = nullptr;
    std::thread thread;
    // Message ids handed to the library and not yet reported done; run() takes the next job only
    // when this is empty.
    std::set<int> in_flight;
    std::set<std::string> configs_sent;  // config topics handed over on an earlier connection
    // Written under the mutex although it belongs to the sending thread, because publisher_flush()
    // reads it from other threads.
    bool current_is_readout = false;
    int connack = -1;  // the broker's answer to the last CONNECT; -1: none yet
    bool session_present = false;
    bool lost = false;
    std::string last_library_error;

    // Called from several threads, and by push() and run() with the mutex held, so log.line must
    // not call back into functions that lock it, such as publisher_counts().
    void say(int priority, const std::string& text) {
        if (log.line) {
            log.line(log.context, priority, text);
        } else {
            say_on_stderr(nullptr, priority, text);
        }
    }
    std::string where() const { return settings.host + ":" + std::to_string(settings.port); }

    void push(Job job);
    void run();
    bool connect_once(bool first);
    // False only when the connection failed at QoS 0; a message refused for another reason is
    // logged and skipped.
    bool hand_over(const std::vector<MqttMessage>& messages);
};

namespace {

void on_connect(mosquitto*, void* context, int rc, int flags, const mosquitto_property*) {
    Publisher& p = *static_cast<Publisher*>(context);
    p.connack = rc;
    // Bit 0 of the CONNACK flags says that the broker still has this client's session.
    p.session_present = (flags & 1) != 0;
}

// At QoS 1 the library calls this after the PUBACK, at QoS 2 after the PUBCOMP, so an id leaves
// in_flight when the broker has taken the message.
void on_publish(mosquitto*, void* context, int mid) {
    Publisher& p = *static_cast<Publisher*>(context);
    p.in_flight.erase(mid);
}

void on_disconnect(mosquitto*, void* context, int rc) {
    Publisher& p = *static_cast<Publisher*>(context);
    // rc is 0 when our own mosquitto_disconnect() ended the connection, which is no loss.
    if (rc != 0) p.lost = true;
}

void on_log(mosquitto*, void* context, int level, const char* text) {
    Publisher& p = *static_cast<Publisher*>(context);
    if (level == MOSQ_LOG_ERR && text) p.last_library_error = text;
}

// A reason for the log from the library's code, with what it said itself (TLS errors).
std::string reason_of(Publisher& p, int rc) {
    std::string reason = rc == MOSQ_ERR_ERRNO ? std::string(std::strerror(errno)) : mosquitto_strerror(rc);
    if (!p.last_library_error.empty()) reason += " (" + p.last_library_error + ")";
    // Cleared once used, so that an old TLS error is not attached to a later, unrelated failure.
    p.last_library_error.clear();
    return reason;
}

std::string host_name() {
    char name[256] = {};
    // The buffer starts as zeros and its last byte is not offered, so even a name cut short stays
    // terminated.
    if (gethostname(name, sizeof name - 1) != 0 || !name[0]) return "host";
    return name;
}

}  // namespace

void Publisher::push(Job job) {
    std::lock_guard<std::mutex> lock(mutex);
    // With settings.queue at 100 and 100 readouts waiting, the oldest is stripped, which leaves
    // 99, and the new one makes it 100 again.
    if (job.readout && queued_readouts >= settings.queue) {
        // The oldest readout goes; the configs and removals it carried stay, as they are
        // what the later states need.
        auto oldest = std::find_if(queue.begin(), queue.end(), [](const Job& j) { return j.readout; });
        if (oldest != queue.end()) {
            std::vector<MqttMessage> kept;
            for (MqttMessage& m : oldest->messages) {
                if (is_config(m) || m.payload.empty()) kept.push_back(std::move(m));
            }
            // The stripped job keeps its place in the queue, so its configs still go out before
            // the states that follow.
            oldest->messages = std::move(kept);
            oldest->readout = false;
            --queued_readouts;
            // Only the first drop is logged; later ones just raise the count.
            if (counts.dropped++ == 0) {
                say(4, "the queue holds " + std::to_string(settings.queue) +
                           " readouts while the broker is away: the oldest are dropped from now on");
            }
        }
    }
    if (!job.pass_of.empty()) {
        // A pass's health states stand for the bus's older ones still queued: a broker away
        // for long does not pile them up.
        for (Job& older : queue) {
            if (older.pass_of != job.pass_of) continue;
            older.messages.erase(std::remove_if(older.messages.begin(), older.messages.end(), is_health_state),
                                 older.messages.end());
        }
    }
    queued_readouts += job.readout;
    queue.push_back(std::move(job));
    counts.queued = queued_readouts;
    wake.notify_all();
}

bool Publisher::hand_over(const std::vector<MqttMessage>& messages) {
    for (const MqttMessage& m : messages) {
        int mid = 0;
        const int rc = mosquitto_publish(client, &mid, m.topic.c_str(), static_cast<int>(m.payload.size()),
                                         m.payload.data(), settings.qos, m.retain);
        const bool connection = rc == MOSQ_ERR_NO_CONN || rc == MOSQ_ERR_CONN_LOST || rc == MOSQ_ERR_ERRNO;
        // At QoS 1 and 2 the library queues the message before it sends, and sends it again
        // after the reconnection: a send that failed on the connection is handed over all the same.
        if (rc != MOSQ_ERR_SUCCESS && !(connection && settings.qos > 0)) {
            say(3, "cannot publish to " + m.topic + ": " + reason_of(*this, rc));
            if (connection) return false;
            // One message the library refuses, for example for its topic, does not hold up the
            // rest of the job.
            continue;
        }
        in_flight.insert(mid);
        if (is_config(m) && m.payload.empty()) configs_sent.erase(m.topic);
        if (is_config(m) && !m.payload.empty()) configs_sent.insert(m.topic);
    }
    return true;
}

// One attempt: the TCP (and TLS) connection, then the broker's CONNACK.
bool Publisher::connect_once(bool first) {
    connack = -1;
    lost = false;
    // mosquitto_reconnect() reuses the host and port given to mosquitto_connect(), so run() passes
    // first until an attempt has succeeded.
    int rc = first ? mosquitto_connect(client, settings.host.c_str(), settings.port, settings.keepalive_s)
                   : mosquitto_reconnect(client);
    if (rc != MOSQ_ERR_SUCCESS) {
        say(3, "cannot connect to " + where() + ": " + reason_of(*this, rc));
        return false;
    }
    // At most 200 rounds of up to 50 ms; on_connect() sets connack from inside the loop call.
    for (int waited = 0; connack < 0 && waited < kConnackWaitMs; waited += kLoopMs) {
        rc = mosquitto_loop(client, kLoopMs, 1);
        if (rc != MOSQ_ERR_SUCCESS) break;
    }
    if (connack == 0) return true;
    // Looked at before rc, since the loop may report an error for a refusal too, and the broker's
    // own answer says more.
    if (connack > 0) {
        say(3, "the broker at " + where() + " refused the connection: " + mosquitto_connack_string(connack) +
                   (settings.user.empty() ? "" : " (user " + settings.user + ")"));
    } else if (rc != MOSQ_ERR_SUCCESS) {
        say(3, "cannot connect to " + where() + ": " + reason_of(*this, rc));
    } else {
        say(3, "no answer to the connection from " + where() + " within " + std::to_string(kConnackWaitMs / 1000) +
                   " s");
    }
    mosquitto_disconnect(client);
    return false;
}

void Publisher::run() {
    bool first = true;
    bool ever_connected = false;
    int wait_s = 1;
    std::vector<MqttMessage> current;
    while (true) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (stopping) break;
        }
        if (!connect_once(first)) {
            if (!first) first = !ever_connected;
            std::unique_lock<std::mutex> lock(mutex);
            say(6, "trying " + where() + " again in " + std::to_string(wait_s) + " s");
            // Only a stop ends the wait early, not new work. The waits double up to the limit:
            // with reconnect_max_s at 60 they are 1, 2, 4, 8, 16, 32 and then 60 s.
            wake.wait_for(lock, std::chrono::seconds(wait_s), [&] { return stopping; });
            wait_s = std::min(wait_s * 2, settings.reconnect_max_s);
            continue;
        }
        first = false;
        ever_connected = true;
        wait_s = 1;
        say(6, "connected to " + where());
        // Retained like the will, so it replaces an "offline" that the broker published after a
        // lost connection.
        std::vector<MqttMessage> greeting{{service_availability_topic(settings.prefix), "online"}};
        if (!session_present) {
            // A broker that forgot the session may have lost the retained configs with it.
            std::lock_guard<std::mutex> lock(mutex);
            for (MqttMessage& config : all_configs(announcements)) {
                // Configs not in configs_sent are still waiting in a queued job and go out with
                // it; sending them here would publish them twice.
                if (configs_sent.count(config.topic)) greeting.push_back(std::move(config));
            }
        }
        hand_over(greeting);
        {
            std::lock_guard<std::mutex> lock(mutex);
            counts.connected = true;
        }
        while (!lost) {
            {
                std::unique_lock<std::mutex> lock(mutex);
                // The job handed over on an earlier turn is finished once its last id is gone. A
                // stripped job without messages gets here on the next turn.
                if (in_flight.empty() && handing) {
                    handing = false;
                    counts.published += current_is_readout;
                    if (queue.empty()) idle.notify_all();
                }
                // A stop waits for the job in hand but takes no other: whoever wants the queue
                // sent calls publisher_flush() before publisher_stop().
                if (stopping && !handing && in_flight.empty()) break;
                if (!handing && in_flight.empty() && !queue.empty()) {
                    Job job = std::move(queue.front());
                    queue.pop_front();
                    queued_readouts -= job.readout;
                    counts.queued = queued_readouts;
                    current_is_readout = job.readout;
                    current = std::move(job.messages);
                    handing = true;
                } else {
                    // The job went to the library on an earlier turn; without this it would be
                    // published again on each turn until it is acknowledged.
                    current.clear();
                }
            }
            // Done without the mutex, so callers can queue work while the library writes to the
            // network.
            if (!current.empty() && !hand_over(current)) break;
            // Needed when there is nothing to send too: it reads the acknowledgements and keeps
            // the connection alive with pings.
            const int rc = mosquitto_loop(client, kLoopMs, 1);
            if (rc != MOSQ_ERR_SUCCESS) lost = true;
            if (lost) say(4, "lost the broker at " + where() + ": " + reason_of(*this, rc));
        }
        {
            std::lock_guard<std::mutex> lock(mutex);
            counts.connected = false;
            if (stopping && !lost) break;
        }
    }
    // Goodbye: the service is offline (the will covers a death without it).
    std::lock_guard<std::mutex> lock(mutex);
    if (counts.connected || (!lost && ever_connected)) {
        int mid = 0;
        const std::string topic = service_availability_topic(settings.prefix);
        if (mosquitto_publish(client, &mid, topic.c_str(), 7, "offline", settings.qos, true) == MOSQ_ERR_SUCCESS) {
            in_flight.insert(mid);
            // At most 40 rounds of up to 50 ms, so a silent broker cannot hold up the end for
            // long.
            for (int waited = 0; in_flight.count(mid) && waited < kGoodbyeWaitMs; waited += kLoopMs) {
                if (mosquitto_loop(client, kLoopMs, 1) != MOSQ_ERR_SUCCESS) break;
            }
        }
        mosquitto_disconnect(client);
        counts.connected = false;
    }
    if (queued_readouts > 0 || handing) {
        say(4, std::to_string(queued_readouts + handing) + " readouts were not published: the broker at " + where() +
                   " did not take them before the end");
    }
    idle.notify_all();
}

Publisher* publisher_start(const MqttSettings& settings, const PublisherLog& log) {
    // The library's setup is for the whole process, so several publishers share one call.
    std::call_once(library_once, [] { mosquitto_lib_init(); });
    auto* p = new Publisher;
    p->settings = settings;
    p->log = log;
    p->announcements.prefix = settings.prefix;
    p->announcements.discovery = settings.discovery;
    // The id names the session at the broker, which closes an older connection when a second
    // client uses the same one. Publishers running at once on one host therefore need their own
    // client_id.
    const std::string id = settings.client_id.empty() ? "tarvostudio-" + host_name() : settings.client_id;
    // A persistent session: what a lost connection cut off is sent again, and not twice.
    p->client = mosquitto_new(id.c_str(), false, p);
    if (!p->client) {
        p->say(3, "cannot make an MQTT client: " + std::string(std::strerror(errno)));
        delete p;
        return nullptr;
    }
    mosquitto_int_option(p->client, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    // The plain connect callback has no flags, and without them session_present could not be
    // known.
    mosquitto_connect_with_flags_callback_set(p->client, [](mosquitto* m, void* c, int rc, int flags) {
        on_connect(m, c, rc, flags, nullptr);
    });
    mosquitto_publish_callback_set(p->client, on_publish);
    mosquitto_disconnect_callback_set(p->client, on_disconnect);
    mosquitto_log_callback_set(p->client, on_log);
    const std::string will = service_availability_topic(settings.prefix);
    // Has to be set before connecting, as the will travels in the CONNECT. 7 is the length of
    // "offline" without its terminator.
    mosquitto_will_set(p->client, will.c_str(), 7, "offline", settings.qos, true);
    if (!settings.user.empty()) mosquitto_username_pw_set(p->client, settings.user.c_str(), settings.password.c_str());
    if (settings.tls) {
        const char* ca = settings.ca_file.empty() ? nullptr : settings.ca_file.c_str();
        // Either a CA file or the system's directory is given, not both. The certificate and the
        // key belong together: the library refuses one without the other, and the start then
        // fails.
        const int rc = mosquitto_tls_set(p->client, ca, ca ? nullptr : "/etc/ssl/certs",
                                         settings.cert_file.empty() ? nullptr : settings.cert_file.c_str(),
                                         settings.key_file.empty() ? nullptr : settings.key_file.c_str(), nullptr);
        if (rc != MOSQ_ERR_SUCCESS) {
            p->say(3, "cannot set up TLS: " + reason_of(*p, rc));
            mosquitto_destroy(p->client);
            delete p;
            return nullptr;
        }
    }
    // Last, because the thread connects at once and uses the client and settings without a lock.
    p->thread = std::thread([p] { p->run(); });
    return p;
}

void publisher_readout(Publisher& p, const PublishReadout& readout) {
    std::vector<std::string> notes;
    Job job;
    job.readout = true;
    {
        // run() reads the announcements for its greeting. The lock ends before push(), which takes
        // the same non-recursive mutex.
        std::lock_guard<std::mutex> lock(p.mutex);
        job.messages = readout_messages(p.announcements, readout, notes);
    }
    for (const std::string& note : notes) p.say(6, note);
    p.push(std::move(job));
}

void publisher_pass(Publisher& p, const PublishPass& pass) {
    Job job;
    // readout stays false, so a pass neither counts towards the queue's limit nor is dropped by
    // it.
    job.pass_of = pass.bus;
    {
        std::lock_guard<std::mutex> lock(p.mutex);
        job.messages = pass_messages(p.announcements, pass);
    }
    p.push(std::move(job));
}

PublisherCounts publisher_counts(Publisher& p) {
    std::lock_guard<std::mutex> lock(p.mutex);
    return p.counts;
}

int64_t publisher_flush(Publisher& p, int timeout_ms) {
    std::unique_lock<std::mutex> lock(p.mutex);
    p.idle.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return p.queue.empty() && !p.handing; });
    // Two readouts queued and one with the library give 3. A waiting pass summary can use up the
    // time and still give 0, as only readouts count.
    return p.queued_readouts + (p.handing && p.current_is_readout);
}

void publisher_stop(Publisher* p) {
    if (!p) return;
    {
        std::lock_guard<std::mutex> lock(p->mutex);
        p->stopping = true;
        p->wake.notify_all();
    }
    // The thread uses both the client and the publisher until it returns, so neither may be freed
    // before this.
    p->thread.join();
    mosquitto_destroy(p->client);
    delete p;
}
