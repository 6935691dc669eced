/*
 * Collects log lines under a mutex, so that a test can search them or wait for one while the
 * publisher is still adding more. Each added line wakes the waiters, which then search the whole
 * list again. The object must outlive a publisher that was given its log(), because the callback
 * holds a plain pointer to it.
 */
#pragma once
// The publisher's log lines, kept for a test to look at.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "publish/publisher.h"

struct LogCapture {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> lines;

    PublisherLog log() { return {line, this}; }
    static void line(void* context, int, const std::string& text) {
        auto* self = static_cast<LogCapture*>(context);
        std::lock_guard<std::mutex> lock(self->mutex);
        self->lines.push_back(text);
        self->changed.notify_all();
    }
    // A line logged before the call counts too, so the order of logging and waiting does not
    // matter.
    bool wait_for(const std::string& part, int timeout_ms) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return has_locked(part); });
    }
    bool has(const std::string& part) {
        std::lock_guard<std::mutex> lock(mutex);
        return has_locked(part);
    }
    std::string all() {
        std::lock_guard<std::mutex> lock(mutex);
        std::string out;
        for (const std::string& l : lines) out += l + "\n";
        return out;
    }

private:
    // The caller must hold the mutex; it is not recursive, so locking it here again would hang.
    bool has_locked(const std::string& part) const {
        for (const std::string& l : lines) {
            if (l.find(part) != std::string::npos) return true;
        }
        return false;
    }
};
