#pragma once
// A request to stop one run, owned by whoever starts the run and handed to it. Any thread may
// request it, and so may a signal handler: the flag is a lock-free atomic.
#include <atomic>

class StopToken {
public:
    void request() { requested_.store(true); }
    bool requested() const { return requested_.load(); }
    // Only by the owner, before the next run starts: a request made for the run before it.
    void reset() { requested_.store(false); }

private:
    std::atomic<bool> requested_{false};
};
static_assert(std::atomic<bool>::is_always_lock_free, "a signal handler requests a stop");

inline bool stop_requested(const StopToken* token) { return token && token->requested(); }
