#include "platform/clock_internal.h"

// POSIX sleeps are as fine as asked already.
void system_fine_timer(bool) {}
