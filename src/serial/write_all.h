#pragma once
// Writing every byte to a channel that takes only what fits at a time: a device's queue, a
// socket's buffer. Not part of the serial interface.
#include <cstdint>

struct WriteChannel {
    // The bytes taken (> 0), 0 when there is no room now, -1 on failure with error set.
    int (*write_some)(void* target, const uint8_t* bytes, int count, int& error);
    // True once there is room; false when none came within ms (error: the time-out's code)
    // or the wait failed.
    bool (*wait_room)(void* target, int ms, int& error);
};

// True once all count bytes are taken; a wait for room is bounded by room_wait_ms each time.
bool write_all(const WriteChannel& channel, void* target, const uint8_t* bytes, int count, int room_wait_ms,
               int& error);
