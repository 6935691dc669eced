// The diagnosis on the simulated bus, one fault per bus beside healthy devices: every fault
// gets its verdict, and no healthy device is blamed.
#include <gtest/gtest.h>

#include "commissioning_bus.h"
#include "mbus/commissioning/diagnose.h"

namespace {

// Puts one fault at a time on a simulated bus of four devices and expects diagnose_bus to blame
// the right device, or the bus, and nobody else. Each table row pairs a function that alters the
// bus, and if needed the inventory, with the verdicts that must follow; the loop builds a fresh
// bus per row, so no fault carries over. The second test feeds the wait learned by a diagnosis
// back into read_bus and compares the reading times. Its runs share one bus, so the baseline has
// to be taken before the meter is slowed.
struct BusCase {
    const char* name;
    // On devices 0..3, all at 2400 bit/s at primaries 1..4, and on what the inventory says.
    void (*fault)(CommissioningBus& bus, std::vector<BusDevice>& inventory);
    // One verdict per device, in the order of the inventory.
    std::vector<Verdict> devices;
    Verdict bus_verdict;
};

// ASSERT_TRUE returns from the function it stands in and so needs one that returns void. A fault
// text that is refused fails the test, but the caller carries on.
void add_fault(CommissioningBus& b, const std::string& fault) {
    std::string error;
    ASSERT_TRUE(sim_add_fault(b.bus, fault.c_str(), error)) << error;
}

// The lambdas capture nothing, which lets them convert to the plain function pointer in BusCase;
// whatever they change has to come in through the two parameters.
const BusCase kCases[] = {
    {"a clean bus", [](CommissioningBus&, std::vector<BusDevice>&) {}, {Verdict::ok, Verdict::ok, Verdict::ok, Verdict::ok}, Verdict::ok},
    {"30 % of one device's answers dropped",
     [](CommissioningBus& b, std::vector<BusDevice>&) { add_fault(b, "drop:0.3:" + b.bus.devices[1].name); },
     {Verdict::ok, Verdict::device_failing, Verdict::ok, Verdict::ok}, Verdict::ok},
    {"bad checksums on one device",
     [](CommissioningBus& b, std::vector<BusDevice>&) { add_fault(b, "checksum:0.5:" + b.bus.devices[2].name); },
     {Verdict::ok, Verdict::ok, Verdict::device_failing, Verdict::ok}, Verdict::ok},
    {"a meter that answers at 1.1 s", [](CommissioningBus& b, std::vector<BusDevice>&) { b.bus.devices[3].answer_delay_ms = 1100; },
     {Verdict::ok, Verdict::ok, Verdict::ok, Verdict::slow_meter}, Verdict::ok},
    {"two devices on one primary address", [](CommissioningBus& b, std::vector<BusDevice>& inventory) {
         // Bus and inventory get the same address, so the device is where the list says it is and
         // the only trouble is that device 0 holds 1 as well.
         b.bus.devices[1].primary = 1;
         inventory[1].primary = 1;
     },
     {Verdict::shared_primary, Verdict::shared_primary, Verdict::ok, Verdict::ok}, Verdict::ok},
    {"an echoing converter", [](CommissioningBus& b, std::vector<BusDevice>&) { b.bus.echo = true; },
     {Verdict::ok, Verdict::ok, Verdict::ok, Verdict::ok}, Verdict::echoing_converter},
    {"noise on an idle line", [](CommissioningBus& b, std::vector<BusDevice>&) { add_fault(b, "idle-noise:0.02"); },
     {Verdict::ok, Verdict::ok, Verdict::ok, Verdict::ok}, Verdict::idle_noise},
    {"one device at another rate", [](CommissioningBus& b, std::vector<BusDevice>&) { b.bus.devices[0].baud = 9600; },
     {Verdict::rate_mismatch, Verdict::ok, Verdict::ok, Verdict::ok}, Verdict::ok},
};

TEST(Diagnose, EveryFaultGetsItsVerdictAndNoHealthyDeviceIsBlamed) {
    for (const BusCase& c : kCases) {
        SCOPED_TRACE(c.name);
        CommissioningBus b(4, 0, {2400});
        std::vector<BusDevice> devices;
        for (int i = 0; i < 4; ++i) {
            // Without primaries of their own the devices would all sit at 0, and each row would
            // show a shared address besides its own fault.
            b.bus.devices[static_cast<std::size_t>(i)].primary = static_cast<uint8_t>(i + 1);
            devices.push_back({b.secondary(i), i + 1, 2400, ""});
        }
        // The fault comes after the inventory is filled, so a device set to 9600 is still listed
        // at 2400, and that difference is what the rate row needs.
        c.fault(b, devices);
        BusLine line = b.line(2400);
        TestControl control;
        DiagnoseResult result;
        diagnose_bus(line, devices, DiagnoseOptions{3, 3000}, control.control, result);
        ASSERT_EQ(result.report.devices.size(), devices.size());
        for (std::size_t i = 0; i < devices.size(); ++i) {
            const HealthReport::Device& d = result.report.devices[i];
            EXPECT_STREQ(verdict_name(d.finding.verdict), verdict_name(c.devices[i]))
                << "device " << i << ": " << d.finding.cause;
        }
        std::vector<std::string> bus;
        for (const Finding& f : result.report.bus) bus.push_back(verdict_name(f.verdict));
        // The list must hold exactly this verdict, so an extra finding about the bus fails the row
        // as well. A healthy bus also has one entry, ok.
        EXPECT_EQ(bus, std::vector<std::string>{verdict_name(c.bus_verdict)}) << result.report.bus.front().cause;
    }
}

TEST(Diagnose, TheSlowMeterLearnsAWaitThatReadsItAndLeavesTheOthersTheirWindow) {
    CommissioningBus b(3, 0, {2400});
    std::vector<BusDevice> devices;
    for (int i = 0; i < 3; ++i) {
        b.bus.devices[static_cast<std::size_t>(i)].primary = static_cast<uint8_t>(i + 1);
        devices.push_back({b.secondary(i), i + 1, 2400, ""});
    }
    // Three passes, each device's reading timed; the slow meter with its own wait.
    struct Passes {
        std::vector<int64_t> per_device;  // ms of each reading, in order
        int read = 0;
    };
    auto run_passes = [&](int slow_wait) {
        BusReadingPlan plan;
        plan.devices = devices;
        // Zero gives the meter no wait of its own, so it is read with the same window as the
        // others.
        plan.devices[2].answer_wait_ms = slow_wait;
        plan.passes = 3;
        struct Timing {
            Passes passes;
            int64_t started = 0;
        } timing;
        BusReadingHooks hooks;
        // The hooks capture nothing and reach the timing through this pointer; the local outlives
        // read_bus, which is the last to use it.
        hooks.context = &timing;
        hooks.device_starting = [](void* context, const DeviceReading&) {
            static_cast<Timing*>(context)->started = monotonic_ms();
        };
        hooks.device_read = [](void* context, const DeviceReading& r) {
            auto* t = static_cast<Timing*>(context);
            t->passes.per_device.push_back(monotonic_ms() - t->started);
            // Each reading reported is timed, but only a valid one counts as read, so nine means
            // three devices on three passes.
            if (r.outcome.valid) ++t->passes.read;
            return true;
        };
        BusLine l = b.line(2400);
        read_bus(l, plan, hooks);
        return timing.passes;
    };
    const Passes quick = run_passes(0);  // while the meter is as quick as the others
    ASSERT_EQ(quick.read, 9);

    b.bus.devices[2].answer_delay_ms = 1100;
    BusLine line = b.line(2400);
    TestControl control;
    DiagnoseResult result;
    diagnose_bus(line, devices, DiagnoseOptions{2, 0}, control.control, result);
    const int wait = result.report.devices[2].answer_wait_ms;
    // The wait has to reach past the delay of 1100 ms. A margin of a quarter makes that 1375 ms,
    // well inside the upper bound.
    EXPECT_GE(wait, 1100);
    EXPECT_LE(wait, 1500);
    EXPECT_EQ(result.report.devices[0].answer_wait_ms, 0);
    EXPECT_EQ(result.report.devices[1].answer_wait_ms, 0);

    const Passes with_wait = run_passes(wait);
    EXPECT_EQ(with_wait.read, 9) << "every device on every pass";
    ASSERT_EQ(with_wait.per_device.size(), quick.per_device.size());
    for (std::size_t i = 0; i < quick.per_device.size(); ++i) {
        // Readings come device by device, pass after pass, so indexes 2, 5 and 8 belong to the
        // slow meter.
        if (i % 3 == 2) {
            EXPECT_GT(with_wait.per_device[i], 1100) << "the slow meter's reading " << i;
        } else {
            // Equality to the millisecond can be asked because the clock is virtual; it shows that
            // one meter's longer wait costs the other two nothing.
            EXPECT_EQ(with_wait.per_device[i], quick.per_device[i]) << "reading " << i << " of a device with the window";
        }
    }
    // The meter is still slowed at this point, so this run differs from the previous one only in
    // the missing wait.
    EXPECT_LT(run_passes(0).read, 9) << "without its wait the slow meter is not read";
}

}  // namespace
