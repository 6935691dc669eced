#pragma once
// Starting the serial port from the settings, and the port-selection window.
#include <cstdint>

#include "ui/toolkit/toolkit.h"

void start_port_from_settings();
// The port status text: port, rate, character format, and whether the timing is fast.
void show_port_status();
void show_port_selection();
intptr_t port_selection_proc(toolkit::Window window, const toolkit::Message& message);
