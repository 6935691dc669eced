/*
 * Puts a simulated meter bus behind a serial handle, so tests can watch its traffic or break it.
 * The constructor generates the bus, sets its addressing and starts the line before attaching;
 * from then on traffic on the handle comes back through write_op and read_op to the simulator.
 * Both consult the same write count to decide when the port fails.
 */
#include "commissioning_bus.h"

#include <cerrno>

#include <gtest/gtest.h>

CommissioningBus::CommissioningBus(int count, int primary, const std::vector<int>& rates) {
    std::string error;
    EXPECT_TRUE(sim_generate_bus(bus, count, 7, 2400, error)) << error;
    sim_set_bus_addressing(bus, primary, rates);
    sim_line_init(sim, bus, 2400);
    handle_ = reattach();
}

SerialHandle CommissioningBus::reattach() {
    static const SerialLineOps ops = {write_op, read_op, nullptr};
    serial_close(handle_);
    // A new handle starts without the failure, but the count of writes goes on.
    fail_from = -1;
    handle_ = serial_attach(&ops, this);
    return handle_;
}

CommissioningBus::~CommissioningBus() { serial_close(handle_); }

// The line keeps a pointer to this object, which must therefore outlive it.
BusLine CommissioningBus::line(int baud) {
    sim.baud = baud;
    BusLine line;
    line.port = handle_;
    line.baud = baud;
    line.settings.timing = TimingMode::fast;
    line.reopen = reopen;
    line.context = this;
    return line;
}

SimDevice& CommissioningBus::device(const std::string& secondary) {
    for (SimDevice& d : bus.devices) {
        if (sim_secondary_text(d) == secondary) return d;
    }
    ADD_FAILURE() << "no device " << secondary;
    return bus.devices.front();
}

int CommissioningBus::write_op(void* context, const uint8_t* bytes, int count) {
    auto* self = static_cast<CommissioningBus*>(context);
    // With fail_from at 2, two writes pass; after them every write and read fails with EIO. A
    // negative value turns this off.
    if (self->fail_from >= 0 && self->writes >= self->fail_from) {
        errno = EIO;
        return -1;
    }
    ++self->writes;
    int n = sim_line_ops()->write(&self->sim, bytes, count);
    if (self->after_write) self->after_write(Bytes(bytes, bytes + count));
    return n;
}

int CommissioningBus::read_op(void* context, uint8_t* buffer, int capacity) {
    auto* self = static_cast<CommissioningBus*>(context);
    if (self->fail_from >= 0 && self->writes >= self->fail_from) {
        errno = EIO;
        return -1;
    }
    return sim_line_ops()->read(&self->sim, buffer, capacity);
}

// Nothing is reopened: the simulator changes its rate and the handle stays the same.
SerialHandle CommissioningBus::reopen(void* context, SerialHandle port, int baud) {
    static_cast<CommissioningBus*>(context)->sim.baud = baud;
    return port;
}

// The length is 4 bytes of header, 6 counted by it, then checksum and stop. The address at index 5
// is not compared, so any is accepted.
bool is_set_address(const Bytes& written) {
    // 68 06 06 68 53 FD 51 01 7A <address> ...
    return written.size() == 12 && written[0] == 0x68 && written[6] == 0x51 && written[7] == 0x01 &&
           written[8] == 0x7A;
}

// control points back into this object, so a copy would still report to the first one.
TestControl::TestControl() {
    control.context = this;
    control.progress = [](void* context, const Progress&) { ++static_cast<TestControl*>(context)->steps; };
    control.stop = &stop;
    control.inventory_changed = [](void* context, const Inventory& inventory) {
        auto* self = static_cast<TestControl*>(context);
        ++self->inventory_writes;
        if (self->on_inventory) self->on_inventory(inventory);
        return !self->writes_fail;
    };
}
