#pragma once
// Starting the serial port from the settings, and the port-selection window.
#include <cstdint>

#include "ui/toolkit/toolkit.h"

void start_port_from_settings();
void show_port_selection();
intptr_t port_selection_proc(toolkit::Window window, const toolkit::Message& message);
