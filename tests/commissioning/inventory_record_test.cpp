// What the file says at every moment of an assignment or a rate change, and how a rerun after
// an interruption settles it, on the simulated bus and the virtual clock.
#include <algorithm>
#include <set>

#include <gtest/gtest.h>

#include "commissioning_bus.h"
#include "mbus/commissioning/assign.h"
#include "mbus/commissioning/rate_change.h"
#include "mbus/commissioning/survey.h"

namespace {

// A kill at this write leaves the file saying this: every device where it says, or, marked
// pending or unknown, at the address or rate it says was sent.
::testing::AssertionResult file_true_of_bus(const Inventory& written, CommissioningBus& bus) {
    for (const InventoryDevice& d : written.devices) {
        const SimDevice& shown = bus.device(d.secondary);
        const bool as_listed = shown.primary == d.primary && shown.baud == d.baud;
        const bool as_sent = !d.state.empty() &&
                             (d.pending_primary < 0 || shown.primary == d.pending_primary) &&
                             (d.pending_baud == 0 || shown.baud == d.pending_baud);
        if (!as_listed && !as_sent) {
            return ::testing::AssertionFailure() << d.secondary << " listed at " << d.primary << "/" << d.baud
                                                 << " state \"" << d.state << "\" pending " << d.pending_primary
                                                 << "/" << d.pending_baud << ", on the bus at " << int(shown.primary)
                                                 << "/" << shown.baud;
        }
    }
    return ::testing::AssertionSuccess();
}

// Each device's address on the bus, in the plan's order.
std::vector<int> bus_primaries(CommissioningBus& bus, const AssignPlan& plan) {
    std::vector<int> out;
    for (const PlannedChange& c : plan.changes) out.push_back(bus.device(c.secondary).primary);
    return out;
}

// A REQ_UD2 short frame to this primary address, as sent.
bool is_request_to(const Bytes& written, int primary) {
    return written.size() == 5 && written[0] == 0x10 && (written[1] & 0xCF) == 0x4B && written[2] == primary;
}

TEST(InventoryRecord, TheFileIsTrueOfTheBusAtEveryWriteOfAnAssignmentAndARateChange) {
    CommissioningBus bus(4, 0, {2400});
    BusLine line = bus.line(2400);
    TestControl control;
    Inventory inventory = survey_bus(line, {2400}, control.control).inventory;
    std::vector<std::string> faults;
    int pending_seen = 0;
    control.on_inventory = [&](const Inventory& now) {
        for (const InventoryDevice& d : now.devices) pending_seen += d.state == kInventoryPending;
        auto verdict = file_true_of_bus(now, bus);
        if (!verdict) faults.push_back(verdict.message());
    };
    AssignPlan plan = plan_assignment(inventory, 1, false);
    EXPECT_TRUE(run_assignment(line, inventory, plan, control.control).all_verified());
    SetRateResult rates = set_rate_all(line, inventory, 9600, control.control);
    EXPECT_FALSE(rates.failed());
    EXPECT_EQ(faults, std::vector<std::string>{});
    EXPECT_EQ(pending_seen, 8);  // each change recorded before it was sent
    for (const InventoryDevice& d : inventory.devices) EXPECT_EQ(d.state, "") << d.secondary;
}

// The readout at the new address loses its answers: it is asked again, and the device's own
// answer to its secondary address shows the change, so the change is verified.
TEST(InventoryRecord, AVerificationThatLostItsAnswersIsAskedAgainBeforeTheChangeIsCalledUnverified) {
    struct Case {
        const char* name;
        int lost;  // answers lost to requests at the new address
    };
    const Case kCases[] = {{"one lost", 1}, {"the first readout's all lost", 2}, {"every one lost", 100}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        CommissioningBus bus(1, 0, {2400});
        BusLine line = bus.line(2400);
        TestControl control;
        Inventory inventory = survey_bus(line, {2400}, control.control).inventory;
        AssignPlan plan = plan_assignment(inventory, 1, false);
        int lost = 0;
        bus.after_write = [&](const Bytes& written) {
            if (is_request_to(written, 1) && lost < c.lost) {
                ++lost;
                bus.sim.queue.clear();
            }
        };
        AssignResult result = run_assignment(line, inventory, plan, control.control);
        ASSERT_EQ(result.changes.size(), 1u);
        EXPECT_TRUE(result.changes[0].verified);
        EXPECT_EQ(inventory.devices[0].primary, 1);
        EXPECT_EQ(inventory.devices[0].state, "");
    }
}

// A device that answers nothing after its change is marked unknown with the address sent, not
// left as if it surely kept its old one; the next assignment finds it at its own address.
TEST(InventoryRecord, ADeviceUnheardAfterItsChangeIsMarkedUnknownAndARerunSettlesItWithoutAMove) {
    CommissioningBus bus(3, 0, {2400});
    BusLine line = bus.line(2400);
    TestControl control;
    Inventory inventory = survey_bus(line, {2400}, control.control).inventory;
    AssignPlan plan = plan_assignment(inventory, 1, false);
    const std::string mute = plan.changes[1].secondary;
    bool muted = false;
    bus.after_write = [&](const Bytes& written) {
        if (is_set_address(written) && bus.device(mute).primary == 2) muted = true;
        if (muted && !is_set_address(written)) bus.sim.queue.clear();
    };
    // Muted from its change to the end of the run only.
    AssignResult first = run_assignment(line, inventory, plan, control.control);
    bus.after_write = nullptr;
    ASSERT_EQ(first.changes.size(), 3u);
    EXPECT_TRUE(first.changes[0].verified);
    EXPECT_FALSE(first.changes[1].verified);
    const InventoryDevice* marked = find_inventory_device(inventory, mute);
    ASSERT_NE(marked, nullptr);
    EXPECT_EQ(marked->state, kInventoryUnknown);
    EXPECT_EQ(marked->pending_primary, 2);
    EXPECT_EQ(bus_primaries(bus, plan), (std::vector<int>{1, 2, 0}));

    // The rerun: the device at 2 is the listed one, so 2 is its own and nothing moves it.
    int set_telegrams = 0;
    bus.after_write = [&](const Bytes& written) { set_telegrams += is_set_address(written); };
    AssignPlan again = plan_assignment(inventory, 1, false);
    ProbeResult probe = probe_plan(line, inventory, 1, false, again, control.control);
    EXPECT_TRUE(probe.taken.empty());
    ASSERT_EQ(probe.own.size(), 1u);
    EXPECT_EQ(probe.own[0].found.secondary, mute);
    EXPECT_EQ(probe.own[0].found.address, 2);
    EXPECT_EQ(find_inventory_device(inventory, mute)->state, "");
    EXPECT_TRUE(run_assignment(line, inventory, again, control.control).all_verified());
    EXPECT_EQ(bus_primaries(bus, plan), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(set_telegrams, 1);  // the third device only
}

// Killed at any write of an assignment (the file as that write left it), a rerun from the
// file ends with every device at its planned address, and none moved twice.
TEST(InventoryRecord, ARerunAfterAKillAtAnyWriteEndsWithEveryDeviceAtItsPlannedAddressMovedOnce) {
    const int kDevices = 4;
    for (int kill_at = 1; kill_at <= 2 * kDevices; ++kill_at) {
        SCOPED_TRACE("killed at write " + std::to_string(kill_at));
        CommissioningBus bus(kDevices, 0, {2400});
        BusLine line = bus.line(2400);
        TestControl control;
        Inventory inventory = survey_bus(line, {2400}, control.control).inventory;
        Inventory file = inventory;
        // The file as that write left it; the change it announced is still sent, the worst
        // case (a kill just after the send).
        control.on_inventory = [&](const Inventory& now) {
            if (control.inventory_writes > kill_at) return;
            file = now;
            if (control.inventory_writes == kill_at) control.stop.request();
        };
        AssignPlan plan = plan_assignment(inventory, 1, false);
        run_assignment(line, inventory, plan, control.control);
        control.on_inventory = nullptr;
        control.stop.reset();

        Inventory rerun = file;
        AssignPlan again = plan_assignment(rerun, 1, false);
        ProbeResult probe = probe_plan(line, rerun, 1, false, again, control.control);
        EXPECT_TRUE(probe.taken.empty());
        std::vector<int> before = bus_primaries(bus, plan);
        int set_telegrams = 0;
        bus.after_write = [&](const Bytes& written) { set_telegrams += is_set_address(written); };
        EXPECT_TRUE(run_assignment(line, rerun, again, control.control).all_verified());
        EXPECT_EQ(bus_primaries(bus, plan), (std::vector<int>{1, 2, 3, 4}));
        // Only the devices still at 0 were sent a change.
        EXPECT_EQ(set_telegrams, static_cast<int>(std::count(before.begin(), before.end(), 0)));
        for (const InventoryDevice& d : rerun.devices) EXPECT_EQ(d.state, "") << d.secondary;
    }
}

// The file refuses a write: the run ends before the next change is sent.
TEST(InventoryRecord, AWriteThatFailsEndsTheRunBeforeTheNextChange) {
    struct Case {
        const char* name;
        bool rate;
    };
    for (const Case& c : {Case{"assignment", false}, Case{"rate change", true}}) {
        SCOPED_TRACE(c.name);
        CommissioningBus bus(3, 0, {2400});
        BusLine line = bus.line(2400);
        TestControl control;
        Inventory inventory = survey_bus(line, {2400}, control.control).inventory;
        control.on_inventory = [&](const Inventory&) { control.writes_fail = control.inventory_writes >= 2; };
        int set_telegrams = 0;
        bus.after_write = [&](const Bytes& written) {
            const bool rate_switch = written.size() == 9 && written[6] >= 0xB8 && written[6] <= 0xBF;
            set_telegrams += is_set_address(written) || rate_switch;
        };
        if (c.rate) {
            SetRateResult result = set_rate_all(line, inventory, 9600, control.control);
            EXPECT_TRUE(result.record_failed);
            EXPECT_EQ(result.changes.size(), 1u);
        } else {
            AssignResult result = run_assignment(line, inventory, plan_assignment(inventory, 1, false), control.control);
            EXPECT_TRUE(result.record_failed);
            EXPECT_FALSE(result.all_verified());
            EXPECT_EQ(result.changed(), std::vector<std::string>{inventory.devices[0].secondary});
        }
        EXPECT_EQ(set_telegrams, 1);
    }
}

}  // namespace

namespace {

// Two devices that answer as one secondary address: the survey lists it once, marked, rather
// than leaving both out of the file.
TEST(InventoryRecord, ASecondaryAddressTwoDevicesAnswerAsIsListedOnceMarkedDuplicate) {
    CommissioningBus bus(3, 0, {2400});
    SimDevice twin = bus.bus.devices[1];
    twin.primary = 7;
    bus.bus.devices.push_back(twin);
    BusLine line = bus.line(2400);
    TestControl control;
    SurveyResult survey = survey_bus(line, {2400}, control.control);
    const std::string shared = sim_secondary_text(twin);
    int entries = 0;
    for (const InventoryDevice& d : survey.inventory.devices) {
        if (d.secondary != shared) continue;
        ++entries;
        EXPECT_EQ(d.state, kInventoryDuplicate);
    }
    EXPECT_EQ(entries, 1);
    EXPECT_EQ(survey.shared_secondaries, std::vector<std::string>{shared});
    for (const PlannedChange& c : plan_assignment(survey.inventory, 1, false).changes) EXPECT_NE(c.secondary, shared);
}

}  // namespace
