// tarvo-cli reset, set-time, send and read --reset in-process: simulated meters as the line, on
// the virtual clock.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>

#include "cli/meter_write_command.h"
#include "cli/read_command.h"
#include "mbus/commands/user_data.h"
#include "platform/debug.h"
#include "sim/sim.h"
#include "test_support.h"

namespace {

// A meter with a clock, one without, one whose telegrams are of two types.
constexpr const char* kMeters = TARVO_SOURCE_DIR "/tests/data/clock_and_typed_meters.json";

struct Meters {
    VirtualClock clock;
    SimBus bus;
    SimLine line;
    SerialHandle handle = nullptr;
    std::ostringstream out, err;

    explicit Meters(const char* fault = nullptr) {
        debug_set_enabled(false);
        std::string error;
        EXPECT_TRUE(sim_load_device_file(bus, kMeters, 2400, error)) << error;
        if (fault) {
            EXPECT_TRUE(sim_add_fault(bus, fault, error)) << error;
        }
        sim_line_init(line, bus, 2400);
        handle = serial_attach(sim_line_ops(), &line);
    }
    ~Meters() { serial_close(handle); }

    int write(const std::string& secondary, const MeterWrite& write) {
        out.str("");
        err.str("");
        return write_on(handle, 2400, DeviceTarget{secondary, -1}, write, out, err);
    }
    // The record line of a readout of the typed meter, after a reset with the sub-code first
    // when one is given ("" for none).
    std::string read_typed(bool reset = false, const std::string& subcode = "") {
        UserData before{};
        EXPECT_TRUE(read_reset(reset, subcode, before, err));
        std::ostringstream printed;
        EXPECT_EQ(read_on(handle, 2400, "55667788-QQX-2-4", DecodeFormat::text, printed, err, {}, "", "", before), 0)
            << err.str();
        std::string text = printed.str();
        return text.substr(text.find('\n') + 1);
    }
};

MeterWrite time_write(const char* iso) {
    MeterWrite write;
    std::ostringstream err;
    EXPECT_TRUE(set_time_write(false, iso, "+01:00", write, err)) << err.str();
    return write;
}

TEST(CliSetTime, TheMeterShowsTheTimeSent) {
    Meters meters;
    EXPECT_EQ(meters.write("11223344-QQX-1-4", time_write("2027-01-02T10:00")), 0) << meters.err.str();
    EXPECT_EQ(meters.out.str(),
              "sending date and time 2027-01-02 10:00 to 11223344-QQX-1-4 after its selection: "
              "68 09 09 68 53 FD 51 04 6D 00 2A 62 31 CF 16\n"
              "the meter shows 2027-01-02 10:00, 0 minutes from the time sent\n");
}

TEST(CliSetTime, AMeterThatKeepsItsTimeIsNamedWithBothTimes) {
    Meters meters("keeps-time:clock-meter");
    EXPECT_EQ(meters.write("11223344-QQX-1-4", time_write("2027-01-02T10:00")), 1);
    EXPECT_EQ(meters.err.str(), "tarvo-cli: the meter shows 2026-12-31 08:00, not 2027-01-02 10:00 as sent "
                                "(-3000 minutes)\n");
}

TEST(CliSetTime, AMeterWithoutClockIsNotVerified) {
    Meters meters;
    EXPECT_EQ(meters.write("22334455-QQX-1-4", time_write("2027-01-02T10:00")), 1);
    EXPECT_EQ(meters.err.str(), "tarvo-cli: acknowledged, but the meter shows no date and time: not verified\n");
}

// A clock years off is told in days, not in a number of minutes no one reads.
TEST(CliSetTime, AClockFarOffIsToldInDays) {
    Meters meters("keeps-time:clock-meter");
    EXPECT_EQ(meters.write("11223344-QQX-1-4", time_write("2029-08-22T19:19")), 1);
    EXPECT_EQ(meters.err.str(), "tarvo-cli: the meter shows 2026-12-31 08:00, not 2029-08-22 19:19 as sent "
                                "(-965 days 11 h 19 min)\n");
}

TEST(CliSetTime, AnEmptyTimeIsRefused) {
    MeterWrite write;
    std::ostringstream err;
    EXPECT_FALSE(set_time_write(false, "", "UTC", write, err, true));
    EXPECT_NE(err.str().find("--time takes a date and time"), std::string::npos) << err.str();
    EXPECT_TRUE(set_time_write(false, "", "UTC", write, err, false)) << "no --time: now";
}

TEST(CliSetTime, ZonesAndTimesAsGiven) {
    struct Case {
        const char* time;
        const char* zone;
        const char* sent;  // "" refused
    };
    const Case cases[] = {
        {"2027-01-02T10:00", "+01:00", "date and time 2027-01-02 10:00"},
        {"2027-01-02 10:00:59", "UTC", "date and time 2027-01-02 10:00"},
        {"2027-01-02T10:00Z", "+01:00", "date and time 2027-01-02 11:00"},
        {"2027-01-02T00:30+02:00", "UTC", "date and time 2027-01-01 22:30"},
        {"2027-02-30T10:00", "UTC", ""},
        {"2027-01-02", "UTC", ""},
        {"1999-12-31T23:59", "UTC", ""},
        {"2027-01-02T10:00", "Europe/Paris", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.time);
        MeterWrite write;
        std::ostringstream err;
        EXPECT_EQ(set_time_write(false, c.time, c.zone, write, err), *c.sent != 0) << err.str();
        if (*c.sent) {
            EXPECT_EQ(write.what, c.sent);
        }
    }
}

// In the machine's zone a wall time takes its summer-time flag from the zone; one that the
// clocks skip in spring is refused rather than sent as a time the meter never shows.
TEST(CliSetTime, WallTimesOfTheMachinesZone) {
#ifdef _WIN32
    GTEST_SKIP() << "the zone is set through TZ and the zone files of the C library";
#else
    if (!std::ifstream("/usr/share/zoneinfo/Europe/Berlin")) GTEST_SKIP() << "no zone files (tzdata)";
    struct Case {
        const char* time;
        const char* sent;  // "" refused
    };
    const Case cases[] = {
        {"2026-03-29T01:59", "date and time 2026-03-29 01:59"},
        {"2026-03-29T02:30", ""},
        {"2026-03-29T03:00", "date and time 2026-03-29 03:00 summer time"},
        {"2026-07-01T12:00", "date and time 2026-07-01 12:00 summer time"},
        {"2026-07-01T12:00Z", "date and time 2026-07-01 14:00 summer time"},
        {"2026-10-25T01:59", "date and time 2026-10-25 01:59 summer time"},
        {"2026-10-25T02:30", ""},
        {"2026-10-25T02:30+01:00", "date and time 2026-10-25 02:30"},
        {"2026-10-25T03:00", "date and time 2026-10-25 03:00"},
    };
    const char* saved = std::getenv("TZ");
    const std::string before = saved ? saved : "";
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.time);
        MeterWrite write;
        std::ostringstream err;
        EXPECT_EQ(set_time_write(false, c.time, "local", write, err), *c.sent != 0) << err.str();
        const bool autumn = std::string(c.time).find("-10-") != std::string::npos;
        EXPECT_EQ(*c.sent ? write.what : err.str(),
                  *c.sent   ? c.sent
                  : autumn ? std::string("tarvo-cli: ") + c.time +
                                 " happens twice in the machine's zone, whose clocks go back over it: give it with its "
                                 "offset (such as +01:00), or the meter's --zone\n"
                           : std::string("tarvo-cli: ") + c.time +
                                 " does not exist in the machine's zone, whose clocks go forward over it: give a time "
                                 "after the change, or the meter's --zone\n");
    }
    // A zone name the C library does not know would be UTC without a word.
    for (const char* unknown : {"Europe/Atlantis", ":Mars/Olympus"}) {
        SCOPED_TRACE(unknown);
        setenv("TZ", unknown, 1);
        tzset();
        MeterWrite write;
        std::ostringstream err;
        EXPECT_FALSE(set_time_write(true, "", "local", write, err));
        EXPECT_EQ(err.str(), std::string("tarvo-cli: the machine's zone TZ=\"") + unknown +
                                 "\" is not known (no such zone file): set TZ to a zone such as Europe/Paris, or give "
                                 "the meter's --zone\n");
        EXPECT_TRUE(set_time_write(true, "", "UTC", write, err)) << "a zone of the meter's own needs no TZ";
    }
    setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    tzset();
    MeterWrite rule;
    std::ostringstream rule_err;
    EXPECT_TRUE(set_time_write(false, "2026-07-01T12:00", "local", rule, rule_err)) << rule_err.str();
    if (saved) {
        setenv("TZ", before.c_str(), 1);
    } else {
        unsetenv("TZ");
    }
    tzset();
#endif
}

TEST(CliReset, SubCodesChooseTheTelegramsAndReadResetReadsTheFirstFirst) {
    const std::string consumption = "1/1\tEnergy\t111000 Wh\n";
    const std::string instantaneous = "1/1\tPower\t555 W\n";
    Meters meters;
    EXPECT_EQ(meters.read_typed(), consumption);
    EXPECT_EQ(meters.read_typed(true), consumption);  // not the second telegram
    EXPECT_EQ(meters.err.str(), "tarvo-cli: sent the application reset to 55667788-QQX-2-4 in its selection: "
                                "68 03 03 68 53 FD 50 A0 16; acknowledged\n");
    EXPECT_EQ(meters.read_typed(), instantaneous);

    MeterWrite write;
    ASSERT_TRUE(reset_write("50", write, meters.err));
    EXPECT_EQ(meters.write("55667788-QQX-2-4", write), 0);
    EXPECT_EQ(meters.out.str(), "sending application reset (sub-code 50) to 55667788-QQX-2-4 after its selection: "
                                "68 04 04 68 53 FD 50 50 F0 16\nacknowledged\n");
    EXPECT_EQ(meters.read_typed(), instantaneous);
    EXPECT_EQ(meters.read_typed(), instantaneous);
    EXPECT_EQ(meters.read_typed(true, "10"), consumption);
    EXPECT_EQ(meters.read_typed(), consumption);

    ASSERT_TRUE(reset_write("", write, meters.err));  // no sub-code: every type again
    EXPECT_EQ(meters.write("55667788-QQX-2-4", write), 0);
    EXPECT_EQ(meters.read_typed(), consumption);
    EXPECT_EQ(meters.read_typed(), instantaneous);
}

TEST(CliReset, AMeterThatDoesNotAnswerItsSelectionGetsNothing) {
    Meters meters;
    MeterWrite write;
    ASSERT_TRUE(reset_write("", write, meters.err));
    EXPECT_EQ(meters.write("99999999-QQX-1-4", write), 1);
    EXPECT_EQ(meters.err.str(),
              "tarvo-cli: 99999999-QQX-1-4 did not acknowledge its selection (no answer): nothing was sent\n");
}

TEST(CliSend, AnswersAndRefusals) {
    struct Case {
        const char* ci;
        const char* records;
        const char* said;  // the answer line, or the refusal on err
    };
    const Case cases[] = {
        {"51", "04 6D 00 2A 62 31", "acknowledged\n"},
        {"0x51", "046D002A6231", "acknowledged\n"},
        {"72", "", "tarvo-cli: nothing sent: CI 72 is not a master-to-slave application CI; SND_UD sends 50 "
                   "(application reset), 51 and 55 (data send)\n"},
        {"51", "04 6D 00 2A", "tarvo-cli: nothing sent: record at data byte 1 (DIF 04): its data field runs past the "
                              "end of the records\n"},
        {"51", "04 6D 0G", "tarvo-cli: nothing sent: --records takes hex bytes, such as \"04 6D 00 2A 62 31\": "
                           "character 8 is not one of two hex digits of a byte\n"},
        {"5", "", "tarvo-cli: --ci takes one byte in hex, such as 50, not \"5\"\n"},
        {"51", "01 7A 07", "tarvo-cli: nothing sent: these records change the device's primary address; 'tarvo-cli "
                           "set-address' sends that and verifies it (give --force to send them as they are)\n"},
        {"55", "04 6D 00 2A 62 31 01 FA 00 07", "tarvo-cli: nothing sent: these records change the device's primary "
                                             "address; 'tarvo-cli set-address' sends that and verifies it (give "
                                             "--force to send them as they are)\n"},
        {"51", "01 FD 1C 06", "tarvo-cli: nothing sent: these records change the device's rate; 'tarvo-cli set-baud' "
                              "sends that and verifies it (give --force to send them as they are)\n"},
        {"51", "01 FD 17 06", "acknowledged\n"},  // another VIFE after FD
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.ci) + " " + c.records);
        Meters meters;
        MeterWrite write;
        if (!send_write(c.ci, c.records, write, meters.err)) {
            EXPECT_EQ(meters.err.str(), c.said);
            EXPECT_TRUE(meters.line.queue.empty());
            continue;
        }
        EXPECT_EQ(meters.write("11223344-QQX-1-4", write), 0);
        EXPECT_NE(meters.out.str().find(c.said), std::string::npos) << meters.out.str();
    }
}

TEST(CliSend, BroadcastAddressesOnlyWithBroadcast) {
    struct Case {
        const char* primary;
        bool broadcast;
        const char* refusal;  // "": taken
    };
    const Case cases[] = {
        {"255", true, ""},
        {"254", true, ""},
        {"9", false, ""},
        {"255", false, "tarvo-cli: 255 is the broadcast address, which every device obeys and none answers: give "
                       "--broadcast to send to every device on the bus\n"},
        {"9", true, "tarvo-cli: --broadcast goes with --primary 254 (every device answers) or 255 (none answers)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.primary);
        DeviceTarget target;
        std::ostringstream err;
        EXPECT_EQ(resolve_send_device(DeviceArgument{"", c.primary}, c.broadcast, target, err), *c.refusal == 0);
        EXPECT_EQ(err.str(), c.refusal);
    }
}

TEST(CliDryRun, TheFramesOfEveryWritingCommand) {
    std::ostringstream err;
    MeterWrite reset, set_time, send;
    ASSERT_TRUE(reset_write("10", reset, err));
    ASSERT_TRUE(set_time_write(false, "2027-07-15T14:35", "local", set_time, err));
    set_time.time.summer_time = true;  // as the zone of the machine the test runs on may not have it
    set_time.parameter = date_time_parameter(set_time.time);
    ASSERT_TRUE(send_write("51", "01 7A 05", send, err, true));
    struct Case {
        DeviceTarget device;
        const MeterWrite& write;
        const char* frames;
    };
    const DeviceTarget selected{"12345678-ABC-1-2", -1};
    const char* selection = "selection: 68 0B 0B 68 53 FD 52 78 56 34 12 43 04 01 02 00 16\n";
    const Case cases[] = {
        {selected, reset, "SND_UD: 68 04 04 68 53 FD 50 10 B0 16\n"},
        {DeviceTarget{"", 5}, reset, "SND_UD: 68 04 04 68 53 05 50 10 B8 16\n"},
        {selected, set_time, "SND_UD: 68 09 09 68 53 FD 51 04 6D 23 AE 6F 37 89 16\n"},
        {selected, send, "SND_UD: 68 06 06 68 53 FD 51 01 7A 05 21 16\n"},
        {DeviceTarget{"", 255}, send, "SND_UD: 68 06 06 68 53 FF 51 01 7A 05 23 16\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frames);
        std::ostringstream out;
        print_frames(c.device, c.write, out);
        EXPECT_EQ(out.str(), (c.device.by_primary() ? "" : std::string(selection)) + c.frames);
    }
}

}  // namespace
