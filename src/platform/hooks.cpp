#include "platform/hooks.h"

#include <mutex>
#include <string>
#include <unistd.h>

#include "platform/text.h"

namespace {

struct Hooks {
    std::mutex lock;
    ErrorBoxHook error_box = nullptr;
    void* error_context = nullptr;
    RawDataSink raw = nullptr;
    void* raw_context = nullptr;
};

Hooks& hooks() {
    static Hooks* h = new Hooks;  // never destroyed, see debug.cpp
    return *h;
}

}  // namespace

void show_error_box(const char* caption, const char* text) {
    ErrorBoxHook hook;
    void* context;
    {
        std::lock_guard<std::mutex> guard(hooks().lock);
        hook = hooks().error_box;
        context = hooks().error_context;
    }
    if (hook) {
        hook(context, caption, text);
        return;
    }
    std::string line = cp1252_to_utf8(caption) + ": " + cp1252_to_utf8(text) + "\n";
    ssize_t ignored = ::write(2, line.data(), line.size());
    (void)ignored;
}

void set_error_box_hook(ErrorBoxHook hook, void* context) {
    std::lock_guard<std::mutex> guard(hooks().lock);
    hooks().error_box = hook;
    hooks().error_context = context;
}

void append_raw_line(const char* label, const uint8_t* bytes, int count) {
    RawDataSink sink;
    void* context;
    {
        std::lock_guard<std::mutex> guard(hooks().lock);
        sink = hooks().raw;
        context = hooks().raw_context;
    }
    if (sink) sink(context, label, bytes, count);
}

void set_raw_data_sink(RawDataSink sink, void* context) {
    std::lock_guard<std::mutex> guard(hooks().lock);
    hooks().raw = sink;
    hooks().raw_context = context;
}

RawDataSink raw_data_sink(void*& context) {
    std::lock_guard<std::mutex> guard(hooks().lock);
    context = hooks().raw_context;
    return hooks().raw;
}
