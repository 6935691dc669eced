// A line that goes for good in the middle of a run: from exchange k on every write and read
// fails (EIO, an unplugged adapter), for every k the clean run reaches. Each run must end on
// the lost line, named, judge nothing after it, and leave an inventory that is the bus's.
#include <algorithm>
#include <functional>
#include <memory>
#include <set>

#include <gtest/gtest.h>

#include "commissioning_bus.h"
#include "mbus/commands/primary_scan.h"
#include "mbus/commissioning/assign.h"
#include "mbus/commissioning/bus_reading.h"
#include "mbus/commissioning/check.h"
#include "mbus/commissioning/rate_change.h"
#include "mbus/commissioning/survey.h"

namespace {

constexpr const char* kUnplugged = "the adapter is gone (unplugged?)";

// The bus as its inventory would list it.
Inventory inventory_of(const CommissioningBus& bus) {
    Inventory inventory;
    for (std::size_t i = 0; i < bus.bus.devices.size(); ++i) {
        const SimDevice& d = bus.bus.devices[i];
        inventory.devices.push_back({bus.secondary(static_cast<int>(i)), d.primary, d.baud, "", "", 0, {}});
    }
    return inventory;
}

// Every device listed once, where the bus has it; unsure: the one device whose change the
// line cut short, which may be at either place.
::testing::AssertionResult inventory_is_the_bus(const Inventory& inventory, CommissioningBus& bus,
                                                const std::string& unsure) {
    if (inventory.devices.size() != bus.bus.devices.size()) {
        return ::testing::AssertionFailure() << inventory.devices.size() << " devices listed";
    }
    for (const InventoryDevice& d : inventory.devices) {
        if (d.secondary == unsure) continue;
        const SimDevice& shown = bus.device(d.secondary);
        if (shown.primary != d.primary || shown.baud != d.baud) {
            return ::testing::AssertionFailure() << d.secondary << " listed at " << d.primary << "/" << d.baud
                                                 << ", on the bus at " << int(shown.primary) << "/" << shown.baud;
        }
    }
    return ::testing::AssertionSuccess();
}

// Runs make() clean to count its writes, then once for each k with the line gone from write k.
void for_every_failing_write(const std::function<void(CommissioningBus&, int k)>& run,
                             const std::function<std::unique_ptr<CommissioningBus>()>& make) {
    int clean_writes = 0;
    {
        auto bus = make();
        run(*bus, -1);
        clean_writes = bus->writes;
    }
    ASSERT_GT(clean_writes, 0);
    for (int k = 0; k < clean_writes; ++k) {
        SCOPED_TRACE("the line gone from write " + std::to_string(k) + " of " + std::to_string(clean_writes));
        auto bus = make();
        bus->fail_from = k;
        run(*bus, k);
        if (::testing::Test::HasFatalFailure()) return;
    }
}

void expect_loss(const LineLoss& loss, int k, int of) {
    if (k < 0) {
        EXPECT_FALSE(loss) << loss.cause;
        return;
    }
    ASSERT_TRUE(loss);
    EXPECT_EQ(loss.cause, kUnplugged);
    EXPECT_EQ(loss.of, of);
    EXPECT_GE(loss.after, 0);
    EXPECT_LE(loss.after, of);
}

std::unique_ptr<CommissioningBus> bus_of(int count, int primary, std::vector<int> rates) {
    return std::make_unique<CommissioningBus>(count, primary, rates);
}

// Each device at its own primary address, 1 upward.
std::unique_ptr<CommissioningBus> numbered_bus(int count) {
    auto bus = bus_of(count, 0, {2400});
    for (int i = 0; i < count; ++i) bus->bus.devices[static_cast<std::size_t>(i)].primary = static_cast<uint8_t>(i + 1);
    return bus;
}

TEST(LostLine, TheSurveyEndsOnItAndKeepsWhatItFound) {
    for_every_failing_write(
        [](CommissioningBus& bus, int k) {
            BusLine line = bus.line(2400);
            TestControl control;
            SurveyResult r = survey_bus(line, {2400, 9600}, control.control);
            expect_loss(r.line_lost, k, 2);
            if (k < 0) {
                EXPECT_EQ(r.inventory.devices.size(), 3u);
            }
            // What it lists answered: each device at its own rate.
            for (const InventoryDevice& d : r.inventory.devices) EXPECT_EQ(bus.device(d.secondary).baud, d.baud);
            EXPECT_EQ(static_cast<int>(r.rates_searched.size()), k < 0 ? 2 : r.line_lost.after);
        },
        [] { return bus_of(3, 0, {2400, 9600}); });
}

TEST(LostLine, TheCheckCallsNoDeviceMissingAfterIt) {
    for_every_failing_write(
        [](CommissioningBus& bus, int k) {
            Inventory expected = inventory_of(bus);
            BusLine line = bus.line(2400);
            TestControl control;
            CheckResult r = check_bus(line, expected, true, control.control);
            // Lost in the search for unexpected devices, once every device was read: in rates.
            const bool searching = r.line_lost.phase == Phase::searching;
            expect_loss(r.line_lost, k, searching ? 2 : 3);
            int judged = 0;
            for (const CheckEntry& e : r.entries) {
                EXPECT_TRUE(e.status == CheckStatus::present || e.status == CheckStatus::not_checked)
                    << e.secondary << " " << check_status_name(e.status);
                judged += e.status != CheckStatus::not_checked;
            }
            if (k >= 0) {
                EXPECT_EQ(judged, searching ? 3 : r.line_lost.after);
            }
            EXPECT_EQ(r.exact(), k < 0);
        },
        [] { return bus_of(3, 0, {2400, 9600}); });
}

TEST(LostLine, TheAssignmentCallsNoChangeUnverifiedAndTheInventoryFollowsTheBus) {
    for_every_failing_write(
        [](CommissioningBus& bus, int k) {
            Inventory inventory = inventory_of(bus);
            BusLine line = bus.line(2400);
            TestControl control;
            Inventory written = inventory;
            control.on_inventory = [&](const Inventory& now) { written = now; };
            AssignPlan plan = plan_assignment(inventory, 1, false);
            ProbeResult probe = probe_plan(line, inventory, 1, false, plan, control.control);
            EXPECT_TRUE(probe.taken.empty());
            AssignResult r;
            if (!probe.line_lost) r = run_assignment(line, inventory, plan, control.control);
            if (probe.line_lost) {
                expect_loss(probe.line_lost, k, 3);
                EXPECT_EQ(probe.line_lost.phase, Phase::probing);
            } else {
                expect_loss(r.line_lost, k, 3);
                EXPECT_EQ(static_cast<int>(r.changes.size()), k < 0 ? 3 : r.line_lost.after);
            }
            for (const ChangeResult& c : r.changes) EXPECT_TRUE(c.verified) << c.change.secondary;
            EXPECT_TRUE(inventory_is_the_bus(inventory, bus, r.line_lost.unsure));
            EXPECT_TRUE(inventory_is_the_bus(written, bus, r.line_lost.unsure));
        },
        [] { return bus_of(3, 0, {2400}); });
}

TEST(LostLine, TheRateChangeCallsNoChangeUnverifiedAndTheInventoryFollowsTheBus) {
    for_every_failing_write(
        [](CommissioningBus& bus, int k) {
            Inventory inventory = inventory_of(bus);
            BusLine line = bus.line(2400);
            TestControl control;
            SetRateResult r = set_rate_all(line, inventory, 9600, control.control);
            expect_loss(r.line_lost, k, 3);
            EXPECT_EQ(static_cast<int>(r.changes.size()), k < 0 ? 3 : r.line_lost.after);
            for (const RateChangeResult& c : r.changes) EXPECT_TRUE(c.verified) << c.secondary;
            EXPECT_FALSE(r.failed());
            EXPECT_TRUE(inventory_is_the_bus(inventory, bus, r.line_lost.unsure));
        },
        [] { return bus_of(3, 0, {2400}); });
}

TEST(LostLine, TheBusReadingEndsOnItWithNoDeviceAfterItCalledUnread) {
    struct Seen {
        std::vector<std::string> failures;
        int handed = 0;
    };
    for_every_failing_write(
        [](CommissioningBus& bus, int k) {
            BusLine line = bus.line(2400);
            BusReadingPlan plan;
            plan.devices = bus_devices_of(inventory_of(bus));
            Seen seen;
            BusReadingHooks hooks;
            hooks.device_read = [](void* context, const DeviceReading& reading) {
                auto& s = *static_cast<Seen*>(context);
                ++s.handed;
                if (!reading.failure.empty()) s.failures.push_back(reading.failure);
                return true;
            };
            hooks.context = &seen;
            BusReadingOutcome r = read_bus(line, plan, hooks);
            expect_loss(r.line_lost, k, 3);
            if (k < 0) {
                EXPECT_TRUE(r.every_device_read());
                return;
            }
            // The device the line went under is told as such, and none after it is handed over.
            EXPECT_LE(seen.failures.size(), 1u);
            for (const std::string& f : seen.failures) EXPECT_EQ(f, "line lost");
            EXPECT_EQ(r.read, r.line_lost.after);
            EXPECT_EQ(seen.handed, r.read + static_cast<int>(seen.failures.size()));
        },
        [] { return numbered_bus(3); });
}

// A logger's passes: the line lost in pass 1 is opened again for pass 2, which reads every
// device; without the reopening the run ends at the loss.
TEST(LostLine, TheBusReadingWithReopeningReadsThePassAfterTheLoss) {
    for (bool reopen : {true, false}) {
        SCOPED_TRACE(reopen ? "reopened" : "not reopened");
        auto bus = numbered_bus(3);
        BusLine line = bus->line(2400);
        int reopens = 0;
        struct Back {
            CommissioningBus* bus;
            int* reopens;
        } back{bus.get(), &reopens};
        line.context = &back;
        line.reopen = [](void* context, SerialHandle, int baud) {
            auto& b = *static_cast<Back*>(context);
            ++*b.reopens;
            b.bus->sim.baud = baud;
            return b.bus->reattach();  // plugged in again
        };
        bus->fail_from = 4;  // under the second device of pass 1
        BusReadingPlan plan;
        plan.devices = bus_devices_of(inventory_of(*bus));
        plan.passes = 3;
        plan.reopen_lost_line = reopen;
        std::vector<PassStart> starts;
        BusReadingHooks hooks;
        hooks.pass_started = [](void* context, const PassStart& pass) {
            static_cast<std::vector<PassStart>*>(context)->push_back(pass);
            return true;
        };
        hooks.context = &starts;
        BusReadingOutcome r = read_bus(line, plan, hooks);
        if (!reopen) {
            EXPECT_EQ(r.passes, 1);
            EXPECT_TRUE(r.line_lost);
            EXPECT_EQ(reopens, 0);
            continue;
        }
        EXPECT_EQ(r.passes, 3);
        EXPECT_EQ(reopens, 1);
        ASSERT_EQ(starts.size(), 3u);
        EXPECT_FALSE(starts[0].reopened);
        EXPECT_TRUE(starts[1].reopened);
        EXPECT_FALSE(starts[2].reopened);
        EXPECT_EQ(r.read, 1 + 3 + 3);
        EXPECT_FALSE(r.line_lost);
    }
}

// The search and the scan stop on the lost line and list only devices that answered.
TEST(LostLine, TheSearchAndTheScanEndOnItAndListOnlyWhatAnswered) {
    struct Case {
        const char* what;
        CommandKind kind;
        int parameter;
    };
    const Case cases[] = {
        {"search", CommandKind::search, 0},
        {"scan", CommandKind::primary_scan, primary_scan_parameter(0, 5)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::set<std::string> clean;
        for_every_failing_write(
            [&](CommissioningBus& bus, int k) {
                BusLine line = bus.line(2400);
                auto block = line_block(line, c.kind, "", c.parameter);
                run_command(*block);
                EXPECT_EQ(line_lost(block->outcome), k >= 0);
                const SearchResult& found = block->result.search;
                EXPECT_EQ(found.search_state, kSearchEnded);
                for (int i = 0; i < found.found_count; ++i) {
                    const std::string hit = found.found_secondary[i].c_str();
                    if (k < 0) clean.insert(hit);
                    EXPECT_TRUE(clean.count(hit)) << hit;
                }
                // A read the line cut short is no address that answered without data.
                if (k >= 0) {
                    EXPECT_EQ(found.unread_count, 0);
                }
            },
            [] { return numbered_bus(3); });
    }
}

}  // namespace
