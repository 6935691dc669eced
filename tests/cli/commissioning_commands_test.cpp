// survey, check, assign and set-baud --all of tarvo-cli in-process: the simulated bus as the
// line, on the virtual clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <nlohmann/json.hpp>

#include "cli/commissioning_commands.h"
#include "cli/diagnose_command.h"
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

#ifndef _WIN32
// An output or input that is no regular file is refused before anything is sent: a rename over
// /dev/null would replace the device for everyone, and a FIFO would block without a word.
TEST(CliCommissioning, TargetsThatAreNoRegularFileAreRefusedBeforeAnythingIsSent) {
    CommissioningBus bus(2, 0, {2400});
    BusLine line = bus.line(2400);
    const std::string expect = surveyed(bus, line);
    const std::string fifo = scratch_file("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string folder = make_scratch_dir("commissioning-cli-folder");
    struct Target {
        const char* what;
        std::string out, expect;
        const char* said;
    };
    const Target kTargets[] = {
        {"--out a device", "/dev/null", expect, "/dev/null is a device, not a file"},
        {"--out a FIFO", fifo, expect, " is a FIFO, not a file"},
        {"--out a folder", folder, expect, " is a folder, not a file"},
        {"--expect a FIFO", "", fifo, " is a FIFO, not a file: give the inventory's file"},
        {"--expect a device", "", "/dev/zero", "/dev/zero: is a device, not a file"},
    };
    const CommissioningRun kCommands[] = {survey_on, check_on, assign_on, set_baud_all_on};
    const int writes = bus.writes;
    for (const Target& t : kTargets) {
        for (CommissioningRun command : kCommands) {
            if (command == survey_on && t.out.empty()) continue;  // a survey reads no inventory
            if (command == check_on && !t.out.empty()) continue;  // a check writes none
            SCOPED_TRACE(t.what);
            CommissioningOptions options;
            options.rates = "2400";
            options.out = t.out;
            options.expect = command == survey_on ? "" : t.expect;
            options.rate = "9600";
            CommandRun r = run(command, line, options);
            EXPECT_EQ(r.status, 2);
            EXPECT_NE(r.err.find(t.said), std::string::npos) << r.err;
            EXPECT_EQ(bus.writes, writes);
        }
    }
    struct stat st;
    ASSERT_EQ(stat("/dev/null", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
}

// Kinds of output the file cannot be written to: nothing is changed, where the devices
// used to be changed and the failure said only at the end.
TEST(CliCommissioning, AssignAndSetBaudChangeNothingWhenTheFileCannotBeWritten) {
    CommissioningBus bus(2, 0, {2400});
    BusLine line = bus.line(2400);
    const std::string expect = surveyed(bus, line);
    const std::string dir = make_scratch_dir("commissioning-cli-unwritable");
    const std::string read_only = dir + "/read-only.json";
    write_text(read_only, read_text(expect));
    ASSERT_EQ(chmod(read_only.c_str(), 0444), 0);
    const std::string tmp_taken = dir + "/taken.json";
    ASSERT_EQ(mkdir((tmp_taken + ".tmp").c_str(), 0700), 0);
    const std::string dangling = dir + "/dangling.json";
    ASSERT_EQ(symlink((dir + "/missing/bus.json").c_str(), dangling.c_str()), 0);
    struct Target {
        const char* what;
        std::string out;
    };
    const Target kTargets[] = {
        {"a missing folder", dir + "/missing/bus.json"},
        {"a read-only file", read_only},
        {"FILE.tmp taken", tmp_taken},
        {"a dangling link", dangling},
    };
    const CommissioningRun kCommands[] = {assign_on, set_baud_all_on};
    for (const Target& t : kTargets) {
        for (CommissioningRun command : kCommands) {
            SCOPED_TRACE(std::string(t.what) + (command == assign_on ? ", assign" : ", set-baud --all"));
            CommissioningOptions options;
            options.expect = expect;
            options.out = t.out;
            options.rate = "9600";
            const int writes = bus.writes;
            CommandRun r = run(command, line, options);
            EXPECT_EQ(r.status, 1);
            EXPECT_NE(r.err.find(" cannot be written: "), std::string::npos) << r.err;
            EXPECT_NE(r.err.find("; nothing was changed\n"), std::string::npos) << r.err;
            EXPECT_EQ(bus.writes, writes) << "nothing sent";
        }
    }
    for (const SimDevice& d : bus.bus.devices) EXPECT_EQ(d.primary, 0);
    // A file that can be written is proven without a trace beside it.
    CommissioningOptions options;
    options.expect = expect;
    options.dry_run = false;
    EXPECT_EQ(run(assign_on, line, options).status, 0);
    struct stat st;
    EXPECT_NE(stat((expect + ".tmp").c_str(), &st), 0);
}
#endif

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
    // Each device told as it was found, though stderr is no terminal here, before the summary.
    for (const std::string& d : devices) {
        const std::size_t at = r.err.find("tarvo-cli: found " + d + " at primary 0, 2400 bit/s\n");
        EXPECT_NE(at, std::string::npos) << r.err;
        EXPECT_LT(at, r.err.find("3 devices found at")) << r.err;
    }
    EXPECT_EQ(r.err.find("\033["), std::string::npos) << "no progress line off a terminal";
}

// A listed meter away for repair: the survey over its file keeps it, note and all, marked, and
// assign gives it no address and says so.
TEST(CliCommissioning, ASurveyOverAnInventoryKeepsTheDevicesItDidNotFindMarked) {
    CommissioningBus bus(3, 0, {2400});
    BusLine line = bus.line(2400);
    const std::string file = surveyed(bus, line);
    const std::string away = listed(file)[1];
    std::string text = read_text(file);
    const std::size_t at = text.find("\"note\": \"\"", text.find(away));
    text.replace(at, 10, "\"note\": \"meter removed for repair\"");
    write_text(file, text);
    bus.bus.devices.erase(std::find_if(bus.bus.devices.begin(), bus.bus.devices.end(),
                                       [&](const SimDevice& d) { return sim_secondary_text(d) == away; }));

    CommissioningOptions options;
    options.rates = "2400";
    options.out = file;
    CommandRun r = run(survey_on, line, options);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find(away + " of the earlier inventory was not found: kept, marked \"not found\"\n"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("2 devices found at 2400 bit/s"), std::string::npos) << r.err;
    Inventory written;
    ASSERT_TRUE(load_inventory(file, written, std::cerr));
    ASSERT_EQ(written.devices.size(), 3u);
    const InventoryDevice* kept = find_inventory_device(written, away);
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(kept->state, kInventoryNotFound);
    EXPECT_EQ(kept->note, "meter removed for repair");

    CommissioningOptions assign;
    assign.expect = file;
    CommandRun assigned = run(assign_on, line, assign);
    EXPECT_EQ(assigned.status, 1);
    EXPECT_NE(assigned.err.find(away + " is marked \"not found\" in the inventory: it is given no address"),
              std::string::npos)
        << assigned.err;
    EXPECT_EQ(assigned.out.find(away), std::string::npos) << assigned.out;
    for (const SimDevice& d : bus.bus.devices) EXPECT_NE(d.primary, 0) << sim_secondary_text(d);
}

// A rerun after a kill between a rate change and its verification: the device already at the
// rate is said to be so, not "verified (its acknowledgement was lost)", and the run sums up.
TEST(CliCommissioning, SetBaudAfterAKillTellsADeviceAlreadyAtTheRateAndSumsUp) {
    CommissioningBus bus(2, 0, {2400});
    BusLine line = bus.line(2400);
    CommissioningOptions options;
    options.expect = surveyed(bus, line);
    options.rate = "9600";
    Inventory file;
    ASSERT_TRUE(load_inventory(options.expect, file, std::cerr));
    file.devices[0].state = kInventoryPending;
    file.devices[0].pending_baud = 9600;
    std::string error;
    ASSERT_TRUE(write_inventory(options.expect.c_str(), file, error)) << error;
    bus.device(file.devices[0].secondary).baud = 9600;  // it took the change before the kill

    CommandRun r = run(set_baud_all_on, line, options);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(file.devices[0].secondary + ": 2400 -> 9600 bit/s: already at 9600 bit/s (an earlier run's "
                                                     "change), not sent again\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("acknowledgement was lost"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(file.devices[1].secondary + ": 2400 -> 9600 bit/s verified\n"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("tarvo-cli: 2 of 2 changes verified\n"), std::string::npos) << r.err;
    Inventory after;
    ASSERT_TRUE(load_inventory(options.expect, after, std::cerr));
    for (const InventoryDevice& d : after.devices) {
        EXPECT_EQ(d.baud, 9600);
        EXPECT_EQ(d.state, "");
    }
}

// check names the rates it tried for a device it did not find.
TEST(CliCommissioning, CheckNamesTheRatesItTriedForAMissingDevice) {
    CommissioningBus bus(2, 0, {2400});
    BusLine line = bus.line(2400);
    CommissioningOptions options;
    options.expect = surveyed(bus, line);
    const std::string gone = listed(options.expect)[0];
    bus.device(gone).baud = 300;  // at no rate the file names
    CommandRun r = run(check_on, line, options);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find(gone + " missing: answers at none of 2400 bit/s, expected at primary 0, 2400 bit/s\n"),
              std::string::npos)
        << r.out;
}

// A gateway that passes the bytes keeps its own rate: every device would answer at every rate.
// The survey searches once, at the line's rate, and says why.
TEST(CliCommissioning, ASurveyOverARawTcpGatewaySearchesOnceAtItsRate) {
    CommissioningBus bus(3, 0, {2400});
    BusLine line = bus.line(2400);
    line.reopen = [](void*, SerialHandle port, int) { return port; };  // the gateway's wire stays at 2400
    CommissioningOptions options;
    options.port = "tcp:gateway.example:10001";
    options.out = scratch_file("gateway.json");
    CommandRun r = run(survey_on, line, options);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("tarvo-cli: tcp:gateway.example:10001 passes the bytes at the gateway's own rate, which cannot "
                         "be changed from here: searching once, at 2400 bit/s (give the gateway's rate with --baud)\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("answers at 2400 and 9600"), std::string::npos) << r.err;
    Inventory written;
    ASSERT_TRUE(load_inventory(options.out, written, std::cerr));
    EXPECT_EQ(written.rates, std::vector<int>{2400});
    ASSERT_EQ(written.devices.size(), 3u);
    for (const InventoryDevice& d : written.devices) EXPECT_EQ(d.baud, 2400);
}

// The file says 0 for a meter a lost verification left at 2: the next assign takes 2 as its
// own, says so and corrects the file, and moves nothing that is where it should be.
TEST(CliCommissioning, AssignTakesAnAddressTheListedDeviceItselfAnswersOnAsItsOwn) {
    CommissioningBus bus(3, 0, {2400});
    BusLine line = bus.line(2400);
    CommissioningOptions options;
    options.expect = surveyed(bus, line);
    const std::vector<std::string> devices = listed(options.expect);
    bus.device(devices[1]).primary = 2;
    CommandRun r = run(assign_on, line, options);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("tarvo-cli: address 2 answers at 2400 bit/s with " + devices[1] +
                         " itself (the inventory said 0): the inventory is corrected, the device is not changed\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("it is not given"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("plan without the addresses that answer: 2 changes\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find(devices[1] + ": 0 -> "), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("tarvo-cli: 2 of 2 changes verified\n"), std::string::npos) << r.err;
    Inventory written;
    ASSERT_TRUE(load_inventory(options.expect, written, std::cerr));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(written.devices[i].primary, i + 1);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(bus.device(devices[i]).primary, i + 1);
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
    const std::string summary = "tarvo-cli: 3 of 3 changes verified\n";
    EXPECT_NE(done.err.find(summary), std::string::npos) << done.err;
    EXPECT_EQ(done.err.find(summary, done.err.find(summary) + 1), std::string::npos) << "said once: " << done.err;
    Inventory written;
    ASSERT_TRUE(load_inventory(options.expect, written, std::cerr));
    EXPECT_EQ(written.devices[2].primary, 3);

    // set-baud --all as well: the plan, nothing sent, the file as it was.
    const std::string file_before = read_text(options.expect);
    options.dry_run = true;
    options.rate = "9600";
    const int writes = bus.writes;
    CommandRun rate = run(set_baud_all_on, line, options);
    EXPECT_EQ(rate.status, 0) << rate.err;
    EXPECT_EQ(bus.writes, writes);
    EXPECT_EQ(rate.out, "plan:\n  " + devices[0] + ": 2400 -> 9600 bit/s\n  " + devices[1] + ": 2400 -> 9600 bit/s\n  " +
                            devices[2] + ": 2400 -> 9600 bit/s\n");
    EXPECT_EQ(read_text(options.expect), file_before);
}

// The case: the adapter unplugged after the first change. The cable is named, not the
// meters, and the file keeps the change that was verified.
TEST(CliCommissioning, ALineLostDuringAssignOrCheckIsNamedAndNoDeviceIsBlamed) {
    CommissioningBus bus(3, 0, {2400});
    BusLine line = bus.line(2400);
    CommissioningOptions options;
    options.expect = surveyed(bus, line);
    const std::vector<std::string> devices = listed(options.expect);
    int set_telegrams = 0;
    bus.after_write = [&](const Bytes& written) {
        if (is_set_address(written) && ++set_telegrams == 2) bus.fail_from = bus.writes;
    };
    CommandRun assign = run(assign_on, line, options);
    EXPECT_EQ(assign.status, 1);
    EXPECT_EQ(assign.out.find("NOT verified"), std::string::npos) << assign.out;
    EXPECT_NE(assign.out.find(devices[0] + ": 0 -> 1 verified\n"), std::string::npos) << assign.out;
    EXPECT_NE(assign.err.find("tarvo-cli: the line was lost after 1 of 3 devices: the adapter is gone (unplugged?); "
                              "whether " + devices[1] + " took its change is not known\n"),
              std::string::npos)
        << assign.err;
    Inventory written;
    ASSERT_TRUE(load_inventory(options.expect, written, std::cerr));
    EXPECT_EQ(written.devices[0].primary, 1);
    EXPECT_EQ(written.devices[2].primary, 0);

    CommissioningOptions check;
    check.expect = options.expect;
    CommandRun checked = run(check_on, line, check);
    EXPECT_EQ(checked.status, 1);
    EXPECT_EQ(checked.out.find("missing"), std::string::npos) << checked.out;
    EXPECT_NE(checked.err.find("tarvo-cli: the line was lost after 0 of 3 devices: the adapter is gone (unplugged?)\n"),
              std::string::npos)
        << checked.err;
    // The devices it did not reach are no differences.
    EXPECT_NE(checked.err.find("tarvo-cli: 0 of 3 devices as expected\n"), std::string::npos) << checked.err;
}

}  // namespace

namespace {

// diagnose --inventory on a bus with a meter that answers at 1.1 s: the meter is named, its
// learned wait goes into the file for it alone, and check then finds it with that wait.
TEST(CliCommissioning, DiagnoseKeepsASlowMetersWaitInTheInventoryAndCheckUsesIt) {
    CommissioningBus bus(3, 0, {2400});
    for (int i = 0; i < 3; ++i) bus.bus.devices[static_cast<std::size_t>(i)].primary = static_cast<uint8_t>(i + 1);
    BusLine line = bus.line(2400);
    const std::string file = surveyed(bus, line);
    bus.bus.devices[2].answer_delay_ms = 1100;
    const std::string slow = bus.secondary(2);

    DiagnoseCommandOptions options;
    options.inventory = file;
    options.reads = 2;
    options.listen_s = 0;
    options.json = true;
    std::ostringstream out, err;
    EXPECT_EQ(diagnose_on(line, options, out, err), 1);
    const nlohmann::json doc = nlohmann::json::parse(out.str());
    ASSERT_EQ(doc["devices"].size(), 3u);
    int wait = 0;
    for (const nlohmann::json& d : doc["devices"]) {
        const bool is_slow = d["secondary"] == slow;
        EXPECT_EQ(d["verdict"], is_slow ? "slow meter" : "ok") << d.dump(2);
        if (is_slow) wait = d["answer_wait_ms"].is_number() ? d["answer_wait_ms"].get<int>() : 0;
    }
    EXPECT_GE(wait, 1100);
    EXPECT_NE(err.str().find(slow + " answers slowly: it is read with an answer wait of " + std::to_string(wait)),
              std::string::npos)
        << err.str();

    Inventory kept;
    std::ostringstream load_err;
    ASSERT_TRUE(load_inventory(file, kept, load_err)) << load_err.str();
    for (const InventoryDevice& d : kept.devices) EXPECT_EQ(d.answer_wait_ms, d.secondary == slow ? wait : 0);

    CommissioningOptions check;
    check.expect = file;
    const CommandRun checked = run(check_on, line, check);
    EXPECT_EQ(checked.status, 0) << checked.out << checked.err;
}

}  // namespace
