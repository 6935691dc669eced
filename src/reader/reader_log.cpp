/*
 * Hands each message to the sink if one is given, or else writes it to stderr as one prebuilt line
 * under a lock.
 */
#include "reader/reader_log.h"

#include <cstdio>
#include <mutex>

namespace {
std::mutex g_stderr_lock;
}

void ReaderLog::say(int priority, const std::string& text) const {
    if (sink_) {
        sink_(context_, priority, text);
        return;
    }
    const std::string line = "<" + std::to_string(priority) + ">" + text + "\n";
    std::lock_guard<std::mutex> hold(g_stderr_lock);
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}
