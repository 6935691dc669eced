#pragma once
// The system's part of fine timing (clock_posix.cpp, clock_win32.cpp).

// Asks for the 1 ms timer (on) or gives the request back (off); calls pair up.
void system_fine_timer(bool on);
