#pragma once
// The demo bus of the simulator as a line at 2400 bit/s, on the virtual clock, for the tests of
// the tool's commands.
#include "platform/debug.h"
#include "sim/sim.h"
#include "test_support.h"

struct DemoLine {
    VirtualClock clock;
    SimBus bus;
    SimLine line;
    SerialHandle handle = nullptr;

    DemoLine() {
        debug_set_enabled(false);
        sim_demo_bus(bus, 2400);
        sim_line_init(line, bus, 2400);
        handle = serial_attach(sim_line_ops(), &line);
    }
    ~DemoLine() { serial_close(handle); }
};
