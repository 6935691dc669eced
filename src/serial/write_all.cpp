#include "serial/write_all.h"

bool write_all(const WriteChannel& channel, void* target, const uint8_t* bytes, int count, int room_wait_ms,
               int& error) {
    int done = 0;
    while (done < count) {
        int n = channel.write_some(target, bytes + done, count - done, error);
        if (n < 0) return false;
        if (n > 0) {
            done += n;
        } else if (!channel.wait_room(target, room_wait_ms, error)) {
            return false;
        }
    }
    return true;
}
