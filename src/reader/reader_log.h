#pragma once
// The service's lines, each with its syslog priority in front as the journal reads them
// ("<4>bus hall-b: ..."), on stderr unless a sink is given (the tests).
#include <string>

inline constexpr int kLogError = 3;
inline constexpr int kLogWarning = 4;
inline constexpr int kLogNotice = 5;
inline constexpr int kLogInfo = 6;

using LogSink = void (*)(void* context, int priority, const std::string& text);

class ReaderLog {
public:
    ReaderLog(LogSink sink = nullptr, void* context = nullptr) : sink_(sink), context_(context) {}
    // One whole line, never interleaved with another thread's.
    void say(int priority, const std::string& text) const;

private:
    LogSink sink_;
    void* context_;
};
