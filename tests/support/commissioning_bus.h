#pragma once
// The simulated bus in-process as the commissioning runs' line, on the virtual clock: the
// tool's rate follows every re-open, and every write is counted and can be looked at.
#include <functional>
#include <string>
#include <vector>

#include "mbus/commissioning/bus_line.h"
#include "sim/sim.h"
#include "test_support.h"

class CommissioningBus {
public:
    // count generated devices at one primary address, dealt over the rates.
    CommissioningBus(int count, int primary, const std::vector<int>& rates);
    ~CommissioningBus();
    CommissioningBus(const CommissioningBus&) = delete;
    CommissioningBus& operator=(const CommissioningBus&) = delete;

    BusLine line(int baud);
    // The line plugged in again: a new handle over the same bus (the old one is closed), the
    // failure of fail_from over.
    SerialHandle reattach();
    SimDevice& device(const std::string& secondary);
    std::string secondary(int index) const { return sim_secondary_text(bus.devices.at(index)); }

    VirtualClock clock;
    DebugCapture debug;
    SimBus bus;
    SimLine sim;
    int writes = 0;
    // From the write with this index (0: the first) on, the line is gone: every write and
    // read fails with EIO, as an unplugged adapter's do. -1: never.
    int fail_from = -1;
    // Called after the devices have answered a write: a test may drop the answer here.
    std::function<void(const Bytes& written)> after_write;

private:
    static int write_op(void* context, const uint8_t* bytes, int count);
    static int read_op(void* context, uint8_t* buffer, int capacity);
    static SerialHandle reopen(void* context, SerialHandle port, int baud);
    SerialHandle handle_ = nullptr;
};

// A SET_PRIMARY_ADDRESS telegram (after its selection) as sent.
bool is_set_address(const Bytes& written);

// Control of a run with a counter of progress steps and its stop.
struct TestControl {
    Control control;
    StopToken stop;
    int steps = 0;
    int inventory_writes = 0;
    std::function<void(const Inventory&)> on_inventory;
    bool writes_fail = false;  // every inventory_changed says the file could not record it
    TestControl();
};
