// The commissioning runs on the simulated bus and the virtual clock.
#include <algorithm>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "commissioning_bus.h"
#include "mbus/commissioning/assign.h"
#include "mbus/commissioning/check.h"
#include "mbus/commissioning/rate_change.h"
#include "mbus/commissioning/survey.h"

namespace {

// Runs survey, planning, probing, assignment, checking and rate changes against simulated meters,
// and judges each result by the state the simulated devices really hold. In the usual path
// survey_bus fills an inventory, plan_assignment computes changes from it, probe_plan revises the
// plan for addresses found occupied, and run_assignment or set_rate_all sends the changes and
// updates the inventory. The simulated devices, the answer queue and the stop request are shared
// with the code under test, so an after_write hook can alter them in the middle of a run. Hooks
// that count telegrams are installed after the survey, so that its traffic is not counted.
std::set<int> primaries_of(const SimBus& bus) {
    std::set<int> out;
    for (const SimDevice& d : bus.devices) out.insert(d.primary);
    return out;
}

// Every device of the inventory is where the bus has it.
::testing::AssertionResult inventory_matches_bus(const Inventory& inventory, CommissioningBus& bus) {
    // The loop below goes from the list to the bus only, so without this count a device the
    // inventory leaves out would pass unnoticed.
    if (inventory.devices.size() != bus.bus.devices.size()) {
        return ::testing::AssertionFailure() << inventory.devices.size() << " devices listed";
    }
    for (const InventoryDevice& d : inventory.devices) {
        const SimDevice& shown = bus.device(d.secondary);
        if (shown.primary != d.primary || shown.baud != d.baud) {
            // The cast makes the address print as a number; a byte-sized integer would be streamed
            // as a character.
            return ::testing::AssertionFailure() << d.secondary << " listed at " << d.primary << "/" << d.baud
                                                 << ", on the bus at " << int(shown.primary) << "/" << shown.baud;
        }
    }
    return ::testing::AssertionSuccess();
}

// All devices share primary 0, so only their secondary addresses tell them apart; the survey must
// list each one and still report the crowded address. The lost E5 checks that a change counts as
// verified by what the device shows afterwards, not by its acknowledgement.
TEST(Commissioning, ABusOfTwentyAtZeroGetsOneToTwentyEachVerifiedDespiteALostAcknowledgement) {
    CommissioningBus bus(20, 0, {2400});
    BusLine line = bus.line(2400);
    TestControl control;
    SurveyResult survey = survey_bus(line, {2400}, control.control);
    ASSERT_EQ(survey.inventory.devices.size(), 20u);
    ASSERT_EQ(survey.shared_primaries.size(), 1u);
    EXPECT_EQ(survey.shared_primaries[0].primary, 0);
    EXPECT_EQ(survey.shared_primaries[0].secondaries.size(), 20u);

    // A copy, because the run edits the inventory it is given while the survey result stays as it
    // was found.
    Inventory inventory = survey.inventory;
    AssignPlan plan = plan_assignment(inventory, 1, false);
    ASSERT_EQ(plan.changes.size(), 20u);
    ProbeResult probe = probe_plan(line, inventory, 1, false, plan, control.control);
    EXPECT_TRUE(probe.taken.empty());

    int set_telegrams = 0;
    bus.after_write = [&](const Bytes& written) {
        // The device has already acted on the telegram when the hook runs, so clearing the queue
        // takes away the answer but leaves the new address in place. The counter moves on set
        // telegrams only, so the seventh one belongs to changes[6].
        if (is_set_address(written) && ++set_telegrams == 7) bus.sim.queue.clear();  // its E5 is lost
    };
    AssignResult result = run_assignment(line, inventory, plan, control.control);
    EXPECT_TRUE(result.all_verified());
    ASSERT_EQ(result.changes.size(), 20u);
    EXPECT_TRUE(result.changes[6].acknowledgement_lost);
    EXPECT_EQ(std::count_if(result.changes.begin(), result.changes.end(),
                            [](const ChangeResult& c) { return c.acknowledgement_lost; }),
              1);
    // Twenty devices yielding a set of twenty addresses also proves that no two share one, since a
    // duplicate would make the set smaller.
    std::set<int> expected;
    for (int a = 1; a <= 20; ++a) expected.insert(a);
    EXPECT_EQ(primaries_of(bus.bus), expected);
    EXPECT_TRUE(inventory_matches_bus(inventory, bus));
    EXPECT_EQ(control.inventory_writes, 40);  // each change marked pending, then settled
}

// The rates are dealt out in rotation, so devices 1, 4 and 7 sit at 9600 and the other six at
// 2400. The twin makes device 0 answer at 9600 as well; that must show under several_rates, not as
// a tenth entry or a fourth device off the common rate.
TEST(Commissioning, AMixedRateBusIsSurveyedWholeAndTheOddRateNamed) {
    CommissioningBus bus(9, 0, {2400, 9600, 2400});
    // One meter answers at both rates.
    SimDevice twin = bus.bus.devices[0];
    twin.baud = 9600;
    bus.bus.devices.push_back(twin);
    BusLine line = bus.line(9600);
    TestControl control;
    SurveyResult survey = survey_bus(line, {2400, 9600}, control.control);
    ASSERT_EQ(survey.inventory.devices.size(), 9u);
    for (const InventoryDevice& d : survey.inventory.devices) {
        // Device 0 and its twin have the same secondary address, so a lookup by that address is
        // ambiguous; its expected rate is written out instead.
        EXPECT_EQ(d.baud, d.secondary == bus.secondary(0) ? 2400 : bus.device(d.secondary).baud) << d.secondary;
    }
    EXPECT_EQ(survey.common_rate, 2400);
    EXPECT_EQ(survey.off_rate.size(), 3u);
    ASSERT_EQ(survey.several_rates.size(), 1u);
    EXPECT_EQ(survey.several_rates[0].secondary, bus.secondary(0));
    EXPECT_EQ(survey.several_rates[0].rates, (std::vector<int>{2400, 9600}));
    EXPECT_EQ(survey.inventory.rates, (std::vector<int>{2400, 9600}));
    // The line must end at the rate it was opened with, although the survey also used 2400.
    EXPECT_EQ(line.baud, 9600);
}

// New meters of one batch: numbers in sequence and equal readings, all at primary 0. Their
// answers to a wildcard merge into one telegram naming the first; where its checksum holds
// too (the digit before the last moves it), a plain search takes it for the only one. The
// survey probes its siblings and lists them all.
TEST(Commissioning, TheSurveyListsEveryMeterOfOneBatch) {
    for (int count : {2, 5}) {
        SCOPED_TRACE(count);
        CommissioningBus bus(1, 0, {2400});
        const SimDevice first = bus.bus.devices[0];
        std::set<std::string> batch;
        bool merged_sound = false;
        // Tries values of the second id byte until a plain wildcard search reports exactly one
        // device for the whole batch. Without such a merged answer the survey would meet ordinary
        // collisions only, and hidden siblings would go untested. The flag is checked before the
        // body clears the bus, so the batch that succeeded stays in place for the survey.
        for (uint8_t tens = 0x00; tens <= 0x07 && !merged_sound; ++tens) {
            bus.bus.devices.clear();
            batch.clear();
            for (int i = 0; i < count; ++i) {
                SimDevice meter = first;
                meter.name = "batch-" + std::to_string(i);
                // The id is stored with its lowest byte first: i = 1 and tens = 0x03 give the
                // bytes 41 03 73 21, read as 21730341.
                const uint8_t id[4] = {static_cast<uint8_t>(0x40 + i), tens, 0x73, 0x21};  // 2173tt40, ...
                std::copy(id, id + 4, meter.id);
                bus.bus.devices.push_back(meter);
                batch.insert(sim_secondary_text(meter));
            }
            BusLine plain_line = bus.line(2400);
            merged_sound = run_on_line(plain_line, CommandKind::search, "", 0)->result.search.found_count == 1;
        }
        ASSERT_TRUE(merged_sound) << "no batch whose merged answer passes its check";

        BusLine line = bus.line(2400);
        TestControl control;
        SurveyResult survey = survey_bus(line, {2400}, control.control);
        std::set<std::string> listed;
        for (const InventoryDevice& d : survey.inventory.devices) listed.insert(d.secondary);
        EXPECT_EQ(listed, batch);
        EXPECT_TRUE(survey.incomplete_rates.empty());
    }
}

// An unchanged bus has to match the surveyed inventory exactly before anything is altered, so the
// later differences can only come from the alterations. Listed devices come first, in inventory
// order, and the unlisted one last: six and one make seven entries.
TEST(Commissioning, TheCheckNamesTheMissingTheMovedTheOtherRateAndTheUnexpected) {
    CommissioningBus bus(6, 0, {2400});
    // Primaries 1 to 6 replace the shared 0, so the later move to 40 is a change from one unique
    // address to another.
    for (std::size_t i = 0; i < bus.bus.devices.size(); ++i) bus.bus.devices[i].primary = static_cast<uint8_t>(i + 1);
    BusLine line = bus.line(2400);
    TestControl control;
    Inventory expected = survey_bus(line, {2400, 9600}, control.control).inventory;
    ASSERT_EQ(expected.devices.size(), 6u);
    {
        CheckResult same = check_bus(line, expected, true, control.control);
        EXPECT_TRUE(same.exact());
    }
    // The addresses are copied out before the bus is altered. From here on devices are found by
    // secondary address, because erasing one shifts the positions of those behind it.
    const std::string missing = expected.devices[1].secondary, moved = expected.devices[2].secondary,
                      other = expected.devices[3].secondary;
    bus.bus.devices.erase(std::find_if(bus.bus.devices.begin(), bus.bus.devices.end(),
                                       [&](const SimDevice& d) { return sim_secondary_text(d) == missing; }));
    bus.device(moved).primary = 40;
    bus.device(other).baud = 9600;
    SimDevice stranger = bus.bus.devices[0];
    // The changed id byte alone gives the copy a secondary address of its own; it keeps the
    // primary and the rate of the device it was copied from.
    stranger.id[3] = 0x99;
    bus.bus.devices.push_back(stranger);

    CheckResult result = check_bus(line, expected, true, control.control);
    EXPECT_FALSE(result.exact());
    ASSERT_EQ(result.entries.size(), 7u);
    std::vector<std::string> statuses;
    for (const CheckEntry& e : result.entries) statuses.push_back(check_status_name(e.status));
    EXPECT_EQ(statuses, (std::vector<std::string>{"present", "missing", "moved", "other rate", "present", "present",
                                                  "unexpected"}));
    EXPECT_EQ(result.entries[2].primary, 40);
    EXPECT_EQ(result.entries[3].baud, 9600);
    EXPECT_EQ(result.entries[6].secondary, sim_secondary_text(stranger));
}

// The holder of an address is found wherever it sits: at a rate the plan does not use, or
// behind a lost answer; its address is never handed out.
TEST(Commissioning, AnAddressAnUnlistedDeviceAnswersOnIsSkipped) {
    struct Case {
        const char* name;
        int baud;  // the stranger's
        int lost;  // its first answers lost
    };
    const Case kCases[] = {
        {"at the plan's rate", 2400, 0},
        {"at 9600, a rate the plan lacks", 9600, 0},
        {"its first readout's answers lost", 2400, 2},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        CommissioningBus bus(5, 0, {2400});
        BusLine line = bus.line(2400);
        TestControl control;
        Inventory inventory = survey_bus(line, {2400}, control.control).inventory;
        SimDevice stranger = bus.bus.devices[0];
        stranger.id[3] = 0x99;
        stranger.primary = 2;
        stranger.baud = c.baud;
        bus.bus.devices.push_back(stranger);  // not in the inventory
        int lost = 0;
        bus.after_write = [&](const Bytes& written) {
            // Matches a five-byte short frame to address 2. The mask drops bits 4 and 5 of the
            // control byte, so a REQ_UD2 is recognised whichever way its frame count bit stands:
            // 0x5B and 0x7B both reduce to 0x4B.
            const bool request_to_2 = written.size() == 5 && written[0] == 0x10 && written[2] == 2 &&
                                      (written[1] & 0xCF) == 0x4B;
            // With lost at 2, the first two requests to address 2 stay unanswered and only a later
            // one can reveal the stranger, so one silent readout must not pass for a free address.
            if (request_to_2 && lost < c.lost) {
                ++lost;
                bus.sim.queue.clear();
            }
        };

        AssignPlan plan = plan_assignment(inventory, 1, false);
        // Before the probe the plan would hand out 1 to 5. The probe rewrites the same plan around
        // the occupied 2, which shifts the later devices up to 3, 4, 5 and 6.
        ProbeResult probe = probe_plan(line, inventory, 1, false, plan, control.control);
        ASSERT_EQ(probe.taken.size(), 1u);
        EXPECT_EQ(probe.taken[0].address, 2);
        EXPECT_EQ(probe.taken[0].baud, c.baud);
        EXPECT_EQ(probe.taken[0].secondary, sim_secondary_text(stranger));
        std::vector<int> handed;
        for (const PlannedChange& change : plan.changes) handed.push_back(change.new_primary);
        EXPECT_EQ(handed, (std::vector<int>{1, 3, 4, 5, 6}));
        EXPECT_TRUE(run_assignment(line, inventory, plan, control.control).all_verified());
        // The stranger still holds 2 and the five listed devices fill the rest, so six different
        // addresses show that nobody was moved onto it.
        EXPECT_EQ(primaries_of(bus.bus), (std::set<int>{1, 2, 3, 4, 5, 6}));
    }
}

// --keep-unique looks at the addresses it keeps too: one an unlisted device also holds is the
// keeper's no longer, and is handed to nobody.
TEST(Commissioning, AKeptAddressIsProbedAndGivenUpWhenAnUnlistedDeviceHoldsItToo) {
    for (bool stranger_there : {false, true}) {
        SCOPED_TRACE(stranger_there ? "an unlisted device at 1 too" : "the keeper alone at 1");
        CommissioningBus bus(3, 0, {2400});
        // Only this device has an address of its own; the other two share 0 and have to move in
        // both runs.
        bus.bus.devices[0].primary = 1;
        BusLine line = bus.line(2400);
        TestControl control;
        Inventory inventory = survey_bus(line, {2400}, control.control).inventory;
        // The stranger joins after the survey, so the inventory still shows address 1 as unique.
        if (stranger_there) {
            SimDevice stranger = bus.bus.devices[1];
            stranger.id[3] = 0x99;
            stranger.primary = 1;
            bus.bus.devices.push_back(stranger);
        }
        const std::string keeper = bus.secondary(0);
        AssignPlan plan = plan_assignment(inventory, 1, true);
        // The plan is computed from the inventory alone and therefore keeps 1 in both runs. Only
        // the probe, which asks the bus, can find the second holder.
        ASSERT_EQ(plan.kept, std::vector<int>{1});
        ProbeResult probe = probe_plan(line, inventory, 1, true, plan, control.control);
        std::vector<int> handed;
        bool keeper_moves = false;
        for (const PlannedChange& c : plan.changes) {
            handed.push_back(c.new_primary);
            keeper_moves |= c.secondary == keeper;
        }
        // Address 1 may be handed out in neither run: it is either kept by its holder or taken by
        // the stranger.
        EXPECT_EQ(std::count(handed.begin(), handed.end(), 1), 0);
        EXPECT_EQ(keeper_moves, stranger_there);
        EXPECT_EQ(probe.taken.size(), stranger_there ? 1u : 0u);
        EXPECT_EQ(plan.kept, stranger_there ? std::vector<int>{} : std::vector<int>{1});
    }
}

// Needs no bus, since planning reads nothing but the inventory. The devices hold 0, 2, 0 and 1,
// which gives two unique addresses and one shared by devices at different rates.
TEST(Commissioning, PlansKeepUniqueAddressesAndSkipThem) {
    Inventory inventory;
    inventory.devices = {{"00000001-ABC-1-7", 0, 2400, "", "", 0, {}},
                         {"00000002-ABC-1-7", 2, 2400, "", "", 0, {}},
                         {"00000003-ABC-1-7", 0, 9600, "", "", 0, {}},
                         {"00000004-ABC-1-7", 1, 2400, "", "", 0, {}}};
    struct Case {
        int first;
        bool keep_unique;
        std::vector<int> new_primaries;  // of the changes, in order
    };
    // In the first row the devices are due 1, 2, 3 and 4 in order, and the second needs no
    // telegram. In the second row 2 and 1 stay with their holders, so the two devices at 0 get 3
    // and 4. From 10 the kept addresses are out of the way and 10 and 11 follow. From 249 the
    // numbers end at 250.
    const Case kCases[] = {
        {1, false, {1, 3, 4}},  // the second device already has 2
        {1, true, {3, 4}},      // 2 and 1 kept
        {10, true, {10, 11}},
        {249, false, {249, 250}},  // and two devices left without an address
    };
    for (const Case& c : kCases) {
        AssignPlan plan = plan_assignment(inventory, c.first, c.keep_unique);
        std::vector<int> handed;
        for (const PlannedChange& change : plan.changes) handed.push_back(change.new_primary);
        EXPECT_EQ(handed, c.new_primaries) << "from " << c.first << (c.keep_unique ? " keeping" : "");
    }
    EXPECT_EQ(plan_assignment(inventory, 249, false).unplaced.size(), 2u);
}

TEST(Commissioning, AnAbortDuringTheAssignmentLeavesAnInventoryThatMatchesTheBus) {
    CommissioningBus bus(8, 0, {2400});
    BusLine line = bus.line(2400);
    TestControl control;
    Inventory inventory = survey_bus(line, {2400}, control.control).inventory;
    AssignPlan plan = plan_assignment(inventory, 1, false);
    Inventory written;
    control.on_inventory = [&](const Inventory& now) {
        // Holds the latest state handed out for writing, which is what a file would contain after
        // the abort.
        written = now;
        // Each change causes two writes, one pending and one settled, so a stop at write 6 falls
        // between the third and the fourth change and leaves none half done.
        if (control.inventory_writes == 6) control.stop.request();  // the third change settled
    };
    AssignResult result = run_assignment(line, inventory, plan, control.control);
    EXPECT_TRUE(result.aborted);
    EXPECT_FALSE(result.all_verified());
    EXPECT_EQ(result.changes.size(), 3u);
    EXPECT_TRUE(inventory_matches_bus(written, bus));
    // The three changed devices hold 1 to 3; the five still at 0 collapse into a single element of
    // the set.
    EXPECT_EQ(primaries_of(bus.bus), (std::set<int>{0, 1, 2, 3}));
}

// A device silent at its own rate is missing only once every other rate was tried as well.
TEST(Commissioning, ACheckStoppedBeforeTheOtherRatesCallsNoDeviceMissing) {
    // Devices 0 and 2 are at 2400 and device 1 at 9600, so the check has a second rate still to
    // try when it is stopped.
    CommissioningBus bus(3, 0, {2400, 9600});
    Inventory expected;
    for (int i = 0; i < 3; ++i) {
        const SimDevice& d = bus.bus.devices[static_cast<std::size_t>(i)];
        // The inventory is filled from the bus before the first device is erased, so it still
        // lists that device.
        expected.devices.push_back({bus.secondary(i), d.primary, d.baud, "", "", 0, {}});
    }
    bus.bus.devices.erase(bus.bus.devices.begin());  // the first, at 2400, left the bus
    BusLine line = bus.line(2400);
    TestControl control;
    // The stop is requested at the first telegram written, long before the check could look at
    // another rate.
    bus.after_write = [&](const Bytes&) { control.stop.request(); };
    CheckResult result = check_bus(line, expected, false, control.control);
    EXPECT_TRUE(result.aborted);
    for (const CheckEntry& e : result.entries) EXPECT_NE(e.status, CheckStatus::missing) << e.secondary;
    // The absent device was not looked for at each rate, so its silence proves nothing yet and it
    // keeps the neutral status.
    EXPECT_EQ(result.entries[0].status, CheckStatus::not_checked);
}

TEST(Commissioning, ADeviceWhoseChangeCannotBeVerifiedIsReportedAndTheRunGoesOn) {
    CommissioningBus bus(3, 0, {2400});
    BusLine line = bus.line(2400);
    TestControl control;
    Inventory inventory = survey_bus(line, {2400}, control.control).inventory;
    AssignPlan plan = plan_assignment(inventory, 1, false);
    // The second device ignores the setting: its telegram is lost before it.
    int set_telegrams = 0;
    bus.after_write = [&](const Bytes& written) {
        if (is_set_address(written) && ++set_telegrams == 2) {
            // The device has already taken its new address when the hook runs. Putting it back to
            // 0 and dropping the answer has the same effect as a telegram that never reached it.
            bus.device(plan.changes[1].secondary).primary = 0;
            bus.sim.queue.clear();
        }
    };
    AssignResult result = run_assignment(line, inventory, plan, control.control);
    ASSERT_EQ(result.changes.size(), 3u);
    EXPECT_TRUE(result.changes[0].verified);
    EXPECT_FALSE(result.changes[1].verified);
    // The report carries the address the device was found at, not the one that was sent, and the
    // inventory must agree with it.
    EXPECT_EQ(result.changes[1].shown_primary, 0);
    EXPECT_TRUE(result.changes[2].verified);
    EXPECT_FALSE(result.all_verified());
    EXPECT_TRUE(inventory_matches_bus(inventory, bus));
}

TEST(Commissioning, EveryDeviceTakesTheNewRateVerifiedThereAndTheInventoryFollows) {
    CommissioningBus bus(4, 0, {2400, 9600});
    BusLine line = bus.line(2400);
    TestControl control;
    Inventory inventory = survey_bus(line, {2400, 9600}, control.control).inventory;
    SetRateResult result = set_rate_all(line, inventory, 9600, control.control);
    EXPECT_FALSE(result.failed());
    // Devices 0 and 2 start at 2400 and are switched; the two already at 9600 get no change
    // recorded.
    EXPECT_EQ(result.changes.size(), 2u);
    for (const SimDevice& d : bus.bus.devices) EXPECT_EQ(d.baud, 9600);
    EXPECT_TRUE(inventory_matches_bus(inventory, bus));

    // A device that stays at its rate stops the run, and the file says where each one is.
    const std::string stubborn = inventory.devices[1].secondary;
    int switches = 0;
    bus.after_write = [&](const Bytes& written) {
        // A long frame opens with start, two length bytes and start again, followed by control and
        // address, which puts the CI byte at index 6. Without data it ends after checksum and
        // stop, nine bytes in all.
        bool to_2400 = written.size() == 9 && written[6] == 0xBB;  // the switch telegram's CI
        // The queue is left alone here, so the refusal shows only when the device is looked for at
        // the new rate.
        if (to_2400 && ++switches == 2) bus.device(stubborn).baud = 9600;
    };
    // All four devices are at 9600 now. The first one switches, the second is still found at 9600
    // and ends the run, so two changes are recorded and the last two devices keep their rate.
    result = set_rate_all(line, inventory, 2400, control.control);
    EXPECT_TRUE(result.failed());
    ASSERT_EQ(result.changes.size(), 2u);
    EXPECT_EQ(result.changes[1].shown_rate, 9600);
    EXPECT_EQ(bus.device(inventory.devices[3].secondary).baud, 9600);  // not tried
    EXPECT_TRUE(inventory_matches_bus(inventory, bus));
}

// The limit depends on the kind of device: converters accept 9600 but not 19200, while a meter
// accepts 38400. A number that is no standard rate, such as 2401, is refused for a meter too.
TEST(Commissioning, ConvertersAreNotSwitchedToTheExtendedRates) {
    EXPECT_TRUE(kind_supports_rate(DeviceKind::temperature_converter, 9600));
    EXPECT_FALSE(kind_supports_rate(DeviceKind::pulse_converter, 19200));
    EXPECT_TRUE(kind_supports_rate(DeviceKind::meter, 38400));
    EXPECT_FALSE(kind_supports_rate(DeviceKind::meter, 2401));
    Inventory inventory;
    // The entries carry no kind of their own, so the secondary address has to mark the first one
    // as a converter.
    inventory.devices = {{"21040117-PLM-30-0", 1, 2400, "", "", 0, {}}, {"45712309-QQX-20-4", 2, 2400, "", "", 0, {}}};
    EXPECT_EQ(devices_refusing_rate(inventory, 19200), (std::vector<std::string>{"21040117-PLM-30-0"}));
}

}  // namespace
