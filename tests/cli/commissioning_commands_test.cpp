// survey, check, assign and set-baud --all of tarvo-cli in-process: the simulated bus as the
// line, on the virtual clock.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "cli/commissioning_commands.h"
#include "commissioning_bus.h"

namespace {

std::string scratch_file(const char* name) { return make_scratch_dir("commissioning-cli") + "/" + name; }

void write_text(const std::string& file, const std::string& text) { std::ofstream(file, std::ios::binary) << text; }

std::string read_text(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

struct CommandRun {
    int status;
    std::string out, err;
};

CommandRun run(CommissioningRun command, BusLine& line, const CommissioningOptions& options) {
    std::ostringstream out, err;
    int status = command(line, options, out, err, false);
    return {status, out.str(), err.str()};
}

// A survey of the bus written to a file, for the commands that start from one.
std::string surveyed(CommissioningBus& bus, BusLine& line, const char* name = "bus.json") {
    CommissioningOptions options;
    options.rates = "2400";
    options.out = scratch_file(name);
    CommandRun r = run(survey_on, line, options);
    EXPECT_EQ(r.status, 0) << r.err;
    (void)bus;
    return options.out;
}

// The devices of the file, in its order (the search's).
std::vector<std::string> listed(const std::string& file) {
    Inventory inventory;
    std::ostringstream err;
    EXPECT_TRUE(load_inventory(file, inventory, err)) << err.str();
    std::vector<std::string> out;
    for (const InventoryDevice& d : inventory.devices) out.push_back(d.secondary);
    return out;
}

// The survey says per rate why its search may be incomplete, in the search's own words. The
// mute device is the one whose first three digits no other shares: a device that reads
// cleanly under the same mask would answer for it.
TEST(CliCommissioning, TheSurveySaysWhyARateMayBeIncomplete) {
    CommissioningBus bus(3, 0, {2400});
    SimDevice* mute = nullptr;
    for (SimDevice& d : bus.bus.devices) {
        int sharing = 0;
        for (const SimDevice& other : bus.bus.devices) {
            sharing += sim_secondary_text(other).compare(0, 3, sim_secondary_text(d), 0, 3) == 0;
        }
        if (sharing == 1) mute = &d;
    }
    ASSERT_NE(mute, nullptr);
    mute->mute_after_select = true;
    BusLine line = bus.line(2400);
    CommissioningOptions options;
    options.rates = "2400";
    CommandRun r = run(survey_on, line, options);
    EXPECT_EQ(r.status, 0);  // the survey ran, whatever it found
    EXPECT_NE(r.err.find("tarvo-cli: the search at 2400 bit/s may be incomplete: "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("acknowledged the selection of its whole address and sent no data"), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("; survey again\n"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("--hex-digits"), std::string::npos) << r.err;
}

TEST(CliCommissioning, BadInventoryFilesAreRefusedBeforeAnythingIsSent) {
    struct Bad {
        const char* what;
        const char* text;
        const char* said;
    };
    const Bad kFiles[] = {
        {"not JSON", "{\"format\": 1,\n  \"type\": }", "line 2: not valid JSON"},
        {"a readout", "{\"format\": 1, \"read_at\": \"2027-01-02T03:04:05Z\"}", "line 1: this is no bus inventory"},
        {"newer format", "{\"format\": 2, \"type\": \"tarvo-bus-inventory\", \"devices\": []}",
         "line 1, field format: format 2 is newer"},
        {"one device twice",
         "{\"format\": 1, \"type\": \"tarvo-bus-inventory\", \"devices\": [\n"
         "  {\"secondary\": \"12345678-ABC-1-7\", \"primary\": 1, \"baud\": 2400},\n"
         "  {\"secondary\": \"12345678-ABC-1-7\", \"primary\": 2, \"baud\": 2400}]}",
         "line 3, field devices[1].secondary: 12345678-ABC-1-7 is listed twice"},
        {"bad rate",
         "{\"format\": 1, \"type\": \"tarvo-bus-inventory\", \"devices\": [\n"
         "  {\"secondary\": \"12345678-ABC-1-7\", \"primary\": 1, \"baud\": 2500}]}",
         "line 2, field devices[0].baud: must be one of the rates"},
    };
    const CommissioningRun kCommands[] = {check_on, assign_on, set_baud_all_on};
    CommissioningBus bus(2, 0, {2400});
    BusLine line = bus.line(2400);
    const std::string file = scratch_file("bad.json");
    for (const Bad& bad : kFiles) {
        write_text(file, bad.text);
        for (CommissioningRun command : kCommands) {
            SCOPED_TRACE(bad.what);
            CommissioningOptions options;
            options.expect = file;
            options.rate = "9600";
            CommandRun r = run(command, line, options);
            EXPECT_EQ(r.status, 2);
            EXPECT_NE(r.err.find(file + " " + bad.said), std::string::npos) << r.err;
            EXPECT_EQ(bus.writes, 0);
            EXPECT_EQ(read_text(file), bad.text) << "a refused file is left as it is";
        }
    }
}

TEST(CliCommissioning, SurveyListsTheDevicesSaysTheSharedAddressAndKeepsTheNotes) {
    CommissioningBus bus(3, 0, {2400});
    BusLine line = bus.line(2400);
    const std::string file = surveyed(bus, line);
    std::string text = read_text(file);
    const std::string noted = "\"note\": \"\"";
    text.replace(text.find(noted), noted.size(), "\"note\": \"by the door\"");
    write_text(file, text);

    CommissioningOptions options;
    options.rates = "2400";
    options.out = file;
    options.json = true;
    CommandRun r = run(survey_on, line, options);
    EXPECT_EQ(r.status, 0);
    nlohmann::json doc = nlohmann::json::parse(r.out);
    EXPECT_EQ(doc["devices"].size(), 3u);
    EXPECT_EQ(doc["findings"]["shared_primary"][0]["primary"], 0);
    EXPECT_EQ(doc["devices"][0]["note"], "by the door");
    const std::vector<std::string> devices = listed(file);
    EXPECT_NE(r.err.find("tarvo-cli: primary address 0 is held by 3 devices: " + devices[0] + " " + devices[1] + " " +
                         devices[2] + "\n"),
              std::string::npos)
        << r.err;
    EXPECT_NE(read_text(file).find("\"note\": \"by the door\""), std::string::npos);
}

TEST(CliCommissioning, CheckPrintsOneLinePerDifferenceAndFailsUnlessExact) {
    CommissioningBus bus(3, 0, {2400});
    for (int i = 0; i < 3; ++i) bus.bus.devices[i].primary = static_cast<uint8_t>(i + 1);
    BusLine line = bus.line(2400);
    CommissioningOptions options;
    options.expect = surveyed(bus, line);
    CommandRun same = run(check_on, line, options);
    EXPECT_EQ(same.status, 0) << same.err;
    EXPECT_EQ(same.out, "");
    EXPECT_EQ(same.err, "tarvo-cli: 3 of 3 devices as expected: the bus is as the inventory expects\n");

    bus.bus.devices[1].primary = 9;
    CommandRun moved = run(check_on, line, options);
    EXPECT_EQ(moved.status, 1);
    EXPECT_EQ(moved.out, sim_secondary_text(bus.bus.devices[1]) + " moved: answers at primary 9, expected at primary 2, 2400 bit/s\n");
    EXPECT_EQ(moved.err, "tarvo-cli: 2 of 3 devices as expected, 1 difference\n");
}

TEST(CliCommissioning, AssignShowsThePlanFirstAndADryRunSendsNothing) {
    CommissioningBus bus(3, 0, {2400});
    BusLine line = bus.line(2400);
    CommissioningOptions options;
    options.expect = surveyed(bus, line);
    options.dry_run = true;
    const std::vector<std::string> devices = listed(options.expect);
    const int before = bus.writes;
    CommandRun dry = run(assign_on, line, options);
    EXPECT_EQ(dry.status, 0);
    EXPECT_EQ(bus.writes, before);
    EXPECT_EQ(dry.out, "plan: 3 changes\n  " + devices[0] + " at 2400 bit/s: 0 -> 1\n  " + devices[1] +
                           " at 2400 bit/s: 0 -> 2\n  " + devices[2] + " at 2400 bit/s: 0 -> 3\n");

    options.dry_run = false;
    CommandRun done = run(assign_on, line, options);
    EXPECT_EQ(done.status, 0) << done.err;
    EXPECT_EQ(done.out.rfind(dry.out, 0), 0u) << "the plan comes first";
    EXPECT_NE(done.out.find(devices[2] + ": 0 -> 3 verified\n"), std::string::npos) << done.out;
    Inventory written;
    ASSERT_TRUE(load_inventory(options.expect, written, std::cerr));
    EXPECT_EQ(written.devices[2].primary, 3);
}

}  // namespace
