#include <windows.h>
#include <timeapi.h>

#include "platform/clock_internal.h"

void system_fine_timer(bool on) {
    if (on) {
        timeBeginPeriod(1);
    } else {
        timeEndPeriod(1);
    }
}
