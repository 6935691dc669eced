#pragma once
// "Mise en service du bus": the survey across rates, the bulk assignment of primary addresses
// and the check of the bus against its inventory, over the commissioning core, in one window.
#include <cstdint>

#include "serial/serial_port.h"
#include "ui/toolkit/toolkit.h"

// Opens the window, or brings the open one to the front.
void open_commissioning_window(toolkit::Window main_window);
intptr_t commissioning_window_proc(toolkit::Window window, const toolkit::Message& message);
// The window's bus buttons follow the main window's command controls. User-interface thread.
void enable_commissioning_controls(bool enabled);
// How a run has the line at another rate: closes port and returns the line open at baud.
// The default re-opens the main window's port; tests put the simulated line here.
using LineReopener = SerialHandle (*)(void* context, SerialHandle port, int baud);
void set_line_reopener(LineReopener reopen, void* context);
