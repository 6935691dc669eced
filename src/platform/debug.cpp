#include "platform/debug.h"

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <unistd.h>

#include "platform/text.h"

namespace {

struct Channel {
    std::mutex lock;
    std::atomic<bool> enabled{true};
    DebugSink sink = nullptr;
    void* context = nullptr;
    std::FILE* file = nullptr;
};

Channel& channel() {
    // Never destroyed: a worker thread may still write while the process ends.
    static Channel* c = new Channel;
    return *c;
}

void write_all(int fd, const std::string& text) {
    const char* p = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;  // a signal came before anything was written
        if (n <= 0) return;
        p += n;
        left -= static_cast<std::size_t>(n);
    }
}

}  // namespace

void debug_line(const char* line) {
    Channel& c = channel();
    if (!c.enabled.load()) return;
    std::lock_guard<std::mutex> guard(c.lock);
    if (c.sink) {
        c.sink(c.context, line);
        return;
    }
    std::string text = cp1252_to_utf8(line);
    if (text.empty() || text.back() != '\n') text += '\n';
    if (c.file) {
        std::fwrite(text.data(), 1, text.size(), c.file);
    } else {
        write_all(2, text);  // one write per line, unbuffered
    }
}

void debug_format(const char* fmt, ...) {
    if (!channel().enabled.load()) return;
    char buf[2048];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    debug_line(buf);
}

void debug_configure_from_env() {
    Channel& c = channel();
    const char* enabled = std::getenv("TARVO_DEBUG");
    if (enabled && std::strcmp(enabled, "0") == 0) c.enabled = false;
    const char* path = std::getenv("TARVO_DEBUG_FILE");
    if (path && *path) debug_append_to_file(path);
}

bool debug_append_to_file(const char* path) {
    std::FILE* file = std::fopen(path, "a");
    if (!file) return false;
    std::setvbuf(file, nullptr, _IOLBF, 0);
    Channel& c = channel();
    std::lock_guard<std::mutex> guard(c.lock);
    if (c.file) std::fclose(c.file);
    c.file = file;
    return true;
}

void debug_set_enabled(bool enabled) { channel().enabled = enabled; }

void debug_set_sink(DebugSink sink, void* context) {
    Channel& c = channel();
    std::lock_guard<std::mutex> guard(c.lock);
    c.sink = sink;
    c.context = context;
}

void debug_flush() {
    Channel& c = channel();
    std::lock_guard<std::mutex> guard(c.lock);
    if (c.file) std::fflush(c.file);
}
