// The bus commands of tarvo-cli in-process: the simulated bus as the line, on the virtual clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <sstream>
#include <thread>
#include <chrono>

#include <nlohmann/json.hpp>

#include "cli/decode_command.h"
#include "cli/hallo_command.h"
#include "cli/interrupt.h"
#ifdef _WIN32
#include "platform/wide_text.h"
#endif
#include "cli/read_command.h"
#include "cli/search_command.h"
#include "cli/set_address_command.h"
#include "cli/set_baud_command.h"
#include "cli/set_offset_command.h"
#include "cli/set_sensor_command.h"
#include "cli/setting_command.h"
#include "mbus/commands/parameter_input.h"
#include "platform/debug.h"
#include "platform/text.h"
#include "platform/hooks.h"
#include "sim/sim.h"
#include "demo_line.h"
#include "test_support.h"

namespace {

const std::vector<std::string> kDemoHits = {"21040117-PLM-30-0 1", "21730342-PLM-10-2 2", "45712309-QQX-20-4 3",
                                            "48801166-QQW-33-7 4", "7b041520-QQG-5-3 5"};

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

TEST(CliSearch, PrintsEveryHitInTheOrderFound) {
    DemoLine demo;
    std::ostringstream out, err;
    EXPECT_EQ(search_on(demo.handle, 2400, out, err, false), 0);
    EXPECT_EQ(lines_of(out.str()), kDemoHits);
    EXPECT_EQ(err.str(), "tarvo-cli: 5 devices found\n");
}

// Behind a gateway the fast timing's windows are longer by its round trip, and the summary
// says so; the standard timing's waits hold any gateway.
TEST(CliSearch, TheSummaryOfAFastSearchBehindAGatewayNamesItsRoundTrip) {
    for (TimingMode timing : {TimingMode::fast, TimingMode::standard}) {
        DemoLine demo;
        serial_set_network_round_trip(demo.handle, 30);
        std::ostringstream out, err;
        EXPECT_EQ(search_on(demo.handle, 2400, out, err, false, {.timing = timing}), 0);
        EXPECT_EQ(lines_of(out.str()), kDemoHits);
        EXPECT_EQ(err.str().find("; the gateway's round trip of 30 ms added to every answer window\n") != std::string::npos,
                  timing == TimingMode::fast)
            << err.str();
    }
}

TEST(CliSearch, JsonLinesGiveEachHitAsFoundThenTheSummary) {
    DemoLine demo;
    int selections = 0;
    sim_set_log(demo.bus, [](void* count, const char* line) {
        if (std::strstr(line, "request 68 0B 0B 68 53 FD 52") != nullptr) ++*static_cast<int*>(count);
    }, &selections);
    std::ostringstream out, err;
    EXPECT_EQ(search_on(demo.handle, 2400, out, err, false, {}, SearchOutput::json_lines), 0);
    std::vector<std::string> lines = lines_of(out.str());
    ASSERT_EQ(lines.size(), kDemoHits.size() + 1) << out.str();
    double last_found = 0;
    for (std::size_t i = 0; i < kDemoHits.size(); ++i) {
        SCOPED_TRACE(lines[i]);
        auto hit = nlohmann::json::parse(lines[i]);
        EXPECT_EQ(hit["secondary"].get<std::string>() + " " + std::to_string(hit["primary"].get<int>()), kDemoHits[i]);
        double found = hit["found_after_s"].get<double>();
        EXPECT_GE(found, last_found);
        last_found = found;
    }
    auto summary = nlohmann::json::parse(lines.back());
    EXPECT_EQ(summary["found"], 5);
    EXPECT_EQ(summary["probes"], selections - 5);  // each hit's confirmation is a selection too
    EXPECT_EQ(summary["repeated"], 0);
    EXPECT_GT(selections, 5);
    EXPECT_GE(summary["seconds"].get<double>(), last_found);
    EXPECT_EQ(summary["aborted"], false);
    EXPECT_EQ(err.str(), "tarvo-cli: 5 devices found\n");
}

// The bus that tarvo-sim --generate 10 --seed 3 serves: every device is found, in the
// ascending order of the walk.
TEST(CliSearch, FindsAGeneratedBusOfTen) {
    DemoLine demo;
    std::string error;
    ASSERT_TRUE(sim_generate_bus(demo.bus, 10, 3, 2400, error)) << error;
    std::vector<std::string> expected;
    for (const SimDevice& device : demo.bus.devices)
        expected.push_back(sim_secondary_text(device) + " " + std::to_string(device.primary));
    ASSERT_EQ(expected.size(), 10u);
    std::sort(expected.begin(), expected.end());
    std::ostringstream out, err;
    EXPECT_EQ(search_on(demo.handle, 2400, out, err, false), 0);
    EXPECT_EQ(lines_of(out.str()), expected);
    EXPECT_EQ(err.str(), "tarvo-cli: 10 devices found\n");
}

// Two devices with one secondary address: the walk tries every header byte below the number
// (the manufacturer's only where they make letters) and then says what it found instead of
// dropping them without a word.
TEST(CliSearch, DevicesThatShareAnAddressAreNamed) {
    DemoLine demo;
    std::string error;
    ASSERT_TRUE(sim_add_fault(demo.bus, "duplicate:48801166", error)) << error;
    // Held once below the fixed number, long enough for the progress line to show the level.
    static bool held;
    held = false;
    sim_set_log(demo.bus, [](void*, const char* line) {
        if (!held && std::strstr(line, "request 68 0B 0B 68 53 FD 52 66 11 80 48 FF 05 FF FF") != nullptr) {
            held = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
    }, nullptr);
    std::ostringstream out, err;
    EXPECT_EQ(search_on(demo.handle, 2400, out, err, true), 0);
    EXPECT_TRUE(held);
    std::vector<std::string> hits = kDemoHits;
    hits.erase(hits.begin() + 3);
    EXPECT_EQ(lines_of(out.str()), hits);
    const std::string said = err.str();
    EXPECT_NE(said.find("mask 48 80 11 66 04 FF FF FF  at manufacturer  found 3"), std::string::npos)
        << testing::PrintToString(said);
    EXPECT_NE(said.find("tarvo-cli: several devices answer as 48801166-QQW-33-7: they cannot be told apart; read "
                        "them by primary address\n"),
              std::string::npos);
    EXPECT_NE(said.find("tarvo-cli: 4 devices found\n"), std::string::npos);
}

TEST(CliSearch, AMaskThatAnsweredWithoutADeviceMakesTheSearchIncomplete) {
    DemoLine demo;
    std::string error;
    ASSERT_TRUE(sim_add_fault(demo.bus, "mute-after-select:gas-meter", error)) << error;
    std::ostringstream out, err;
    EXPECT_EQ(search_on(demo.handle, 2400, out, err, false), 1);
    EXPECT_EQ(lines_of(out.str()), std::vector<std::string>(kDemoHits.begin(), kDemoHits.end() - 1));
    EXPECT_EQ(err.str(), "tarvo-cli: mask 7F FF FF FF FF FF FF FF answered, but no device was found under it\n"
                         "tarvo-cli: 4 devices found\n"
                         "tarvo-cli: the search may be incomplete: 1 mask answered without a device\n");
}

// In fast timing the empty mask is the first sign of a lost answer: the summary says that
// repeats came on there and that the silent probes were sent again at the end.
TEST(CliSearch, TheSummarySaysWhenAndWhyRepeatsCameOn) {
    struct Case {
        bool always;
        const char* cause;
        int probed_again;
    };
    for (const Case& c : {Case{false, "empty-branch", 42}, Case{true, "always", 0}}) {
        SCOPED_TRACE(c.cause);
        DemoLine demo;
        std::string error;
        ASSERT_TRUE(sim_add_fault(demo.bus, "mute-after-select:gas-meter", error)) << error;
        std::ostringstream out, err;
        BusSettings settings{.timing = TimingMode::fast, .retries = 1, .retries_always = c.always};
        EXPECT_EQ(search_on(demo.handle, 2400, out, err, false, settings, SearchOutput::json_lines), 1);
        auto summary = nlohmann::json::parse(lines_of(out.str()).back());
        EXPECT_EQ(summary["repeats_cause"], c.cause);
        EXPECT_EQ(summary["probed_again"], c.probed_again);
        const bool said = err.str().find("; repeats on from probe " + std::to_string(summary["repeats_from"].get<int>()) +
                                         " after a probe that drew answers with nothing found below it; at the end " +
                                         std::to_string(c.probed_again) + " silent probes were probed again, "
                                         "0 answered\n") != std::string::npos;
        EXPECT_EQ(said, !c.always) << err.str();
    }
}

TEST(CliSearch, AnEmptyBusExitsWithOne) {
    DemoLine demo;
    demo.bus.devices.clear();
    std::ostringstream out, err;
    EXPECT_EQ(search_on(demo.handle, 2400, out, err, false), 1);
    EXPECT_EQ(out.str(), "");
    EXPECT_EQ(err.str(), "tarvo-cli: 0 devices found\n");
}

// The demo bus behind a gateway whose connection ends after a number of requests: every later
// write and read fails as the gateway line reports it.
struct DroppedGateway {
    DemoLine demo;
    int alive_writes;
    int writes = 0;
    SerialHandle handle = nullptr;

    explicit DroppedGateway(int alive) : alive_writes(alive) {
        static constexpr SerialLineOps kOps = {write, read, nullptr};
        handle = serial_attach(&kOps, this);
    }
    ~DroppedGateway() { serial_close(handle); }
    static int write(void* context, const uint8_t* bytes, int count) {
        auto* self = static_cast<DroppedGateway*>(context);
        if (++self->writes > self->alive_writes) {
            errno = ECONNRESET;
            return -1;
        }
        return sim_line_ops()->write(&self->demo.line, bytes, count);
    }
    static int read(void* context, uint8_t* buffer, int capacity) {
        auto* self = static_cast<DroppedGateway*>(context);
        if (self->writes > self->alive_writes) {
            errno = ENOTCONN;
            return -1;
        }
        return sim_line_ops()->read(&self->demo.line, buffer, capacity);
    }
};

TEST(CliSearch, ALostGatewayEndsEitherSearchWithExitOneAndSaysHowFarItGot) {
#ifdef _WIN32
    GTEST_SKIP() << "no error of the Windows line is known to mean a lost line yet";
#endif
    struct Case {
        bool scan;
        int alive_writes;
        std::string said;
        size_t hits = 1;
    };
    const Case cases[] = {
        {false, 14, "tarvo-cli: search stopped after 1 device: connection closed by the gateway\n"},
        {true, 3, "tarvo-cli: scan stopped after 1 device at address 2: connection closed by the gateway\n"},
        // Lost before the hit's confirmation: neither listed nor reported as an address without a device.
        {true, 2, "tarvo-cli: scan stopped after 0 devices at address 1: connection closed by the gateway\n", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.scan ? "scan" : "search") + ", writes " + std::to_string(c.alive_writes));
        DroppedGateway gateway(c.alive_writes);
        std::ostringstream out, err;
        int status = c.scan ? scan_primary_on(gateway.handle, 2400, 1, 250, out, err, false)
                            : search_on(gateway.handle, 2400, out, err, false);
        EXPECT_EQ(status, 1);
        EXPECT_EQ(lines_of(out.str()), std::vector<std::string>(kDemoHits.begin(), kDemoHits.begin() + c.hits));
        EXPECT_EQ(err.str(), c.said);
        EXPECT_EQ(gateway.writes, c.alive_writes + 1) << "nothing is sent after the failed write";
    }
}

TEST(CliHallo, ALostGatewayNamesTheCause) {
#ifdef _WIN32
    GTEST_SKIP() << "no error of the Windows line is known to mean a lost line yet";
#endif
    DroppedGateway gateway(0);
    std::ostringstream out;
    testing::internal::CaptureStderr();
    EXPECT_EQ(hallo_on(gateway.handle, 2400, out), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "tarvo-cli: the connection test stopped: connection closed by the gateway\n");
    EXPECT_EQ(out.str(), "No Answer\n");
}

TEST(CliScanPrimary, PrintsTheDevicesOfTheRangeAsTheSearchDoes) {
    DemoLine demo;
    std::ostringstream out, err;
    EXPECT_EQ(scan_primary_on(demo.handle, 2400, 0, 6, out, err, false), 0);
    EXPECT_EQ(lines_of(out.str()), kDemoHits);
    EXPECT_EQ(err.str(), "tarvo-cli: 5 devices found\n");

    std::ostringstream none_out, none_err;
    EXPECT_EQ(scan_primary_on(demo.handle, 2400, 6, 9, none_out, none_err, false), 1);
    EXPECT_EQ(none_out.str(), "");
}

// A merged pair at address 3 and a device that acknowledges SND_NKE but sends no data at 2:
// neither is listed, each is named, and the run exits 1 though devices were found.
TEST(CliScanPrimary, AddressesThatAnsweredWithoutADeviceAreNamedCountedAndFailTheRun) {
    for (SearchOutput output : {SearchOutput::text, SearchOutput::json_lines}) {
        SCOPED_TRACE(static_cast<int>(output));
        DemoLine demo;
        std::string error;
        ASSERT_TRUE(sim_add_fault(demo.bus, "merged-pair:45712309", error)) << error;
        ASSERT_TRUE(sim_add_fault(demo.bus, "mute-after-select:21730342", error)) << error;
        std::ostringstream out, err;
        EXPECT_EQ(scan_primary_on(demo.handle, 2400, 0, 6, out, err, false, {}, output), 1);
        EXPECT_EQ(err.str(),
                  "tarvo-cli: address 2 answers SND_NKE but sends no data\n"
                  "tarvo-cli: address 3 answers as 45712300-QQX-20-4, but no device acknowledges that secondary "
                  "address: answers of several devices merged? find them with search\n"
                  "tarvo-cli: 3 devices found\n"
                  "tarvo-cli: the scan may be incomplete: 2 addresses answered without a device to list\n");
        std::vector<std::string> lines = lines_of(out.str());
        if (output == SearchOutput::text) {
            EXPECT_EQ(lines, (std::vector<std::string>{kDemoHits[0], kDemoHits[3], kDemoHits[4]}));
            continue;
        }
        ASSERT_EQ(lines.size(), 4u) << out.str();
        auto summary = nlohmann::json::parse(lines.back());
        EXPECT_EQ(summary["found"], 3);
        EXPECT_EQ(summary["unread"], 2);
        EXPECT_EQ(summary["unread_addresses"], nlohmann::json::array({2, 3}));
    }
}

TEST(CliSearch, CtrlCEndsTheSearchAndKeepsTheHits) {
    DemoLine demo;
    // Ctrl-C while the probe 3F... is on the line, after the two converters were found.
    sim_set_log(demo.bus, [](void*, const char* line) {
        if (std::strstr(line, "request 68 0B 0B 68 53 FD 52 FF FF FF 3F") != nullptr) std::raise(SIGINT);
    }, nullptr);
    install_interrupt_handler("");
    std::ostringstream out, err;
    int status = search_on(demo.handle, 2400, out, err, false);
    remove_interrupt_handler();
    // A new handler starts uninterrupted: the tests after this one run as if no Ctrl-C came.
    install_interrupt_handler("");
    remove_interrupt_handler();
    EXPECT_EQ(status, kExitInterrupted);
    EXPECT_EQ(lines_of(out.str()), (std::vector<std::string>{kDemoHits[0], kDemoHits[1]}));
    EXPECT_EQ(err.str(), "tarvo-cli: search aborted, 2 devices found\n");
}

// Everything the link received, as the raw-data window gets it.
struct RawCapture {
    std::vector<Bytes> received;
    RawCapture() {
        set_raw_data_sink([](void* c, const char* label, const uint8_t* bytes, int count) {
            if (label[0] == 'R') static_cast<RawCapture*>(c)->received.emplace_back(bytes, bytes + count);
        }, this);
    }
    ~RawCapture() { set_raw_data_sink(nullptr, nullptr); }
};

TEST(CliRead, PrintsAsDecodePrintsTheTelegram) {
    for (DecodeFormat format : {DecodeFormat::display, DecodeFormat::json_lines, DecodeFormat::csv}) {
        SCOPED_TRACE(static_cast<int>(format));
        DemoLine demo;
        RawCapture raw;
        std::ostringstream out, err;
        EXPECT_EQ(read_on(demo.handle, 2400, "21040117-PLM-30-0", format, out, err), 0);
        EXPECT_EQ(err.str(), "");
        ASSERT_FALSE(raw.received.empty());
        std::istringstream telegram(to_hex(raw.received.back()) + "\n");
        std::ostringstream decoded, decode_err;
        const DecodeFormat decode_format = format == DecodeFormat::display ? DecodeFormat::text : format;
        ASSERT_EQ(run_decode(telegram, decoded, decode_err, decode_format), 0);
        EXPECT_EQ(out.str(), decoded.str());
        EXPECT_NE(out.str().find(format == DecodeFormat::csv ? "21040117-PLM-30-0,1,7," : "21040117"), std::string::npos);
    }
}

// A device that always announces more is read up to the table's bound, and that is said; each
// row keeps the number of the telegram it came from.
TEST(CliRead, ABoundThatEndsTheReadoutIsSaid) {
    DemoLine demo;
    std::string error;
    ASSERT_TRUE(sim_add_fault(demo.bus, "endless-more:45712309", error)) << error;
    std::ostringstream out, err;
    EXPECT_EQ(read_on(demo.handle, 2400, "45712309-QQX-20-4", DecodeFormat::text, out, err), 0);
    EXPECT_EQ(err.str(), "tarvo-cli: stopped after 28 telegrams (250 rows): the device announces more\n");
    std::vector<std::string> rows = lines_of(out.str());
    const auto headers = std::count_if(rows.begin(), rows.end(), [](const std::string& r) { return r.rfind("telegram ", 0) == 0; });
    EXPECT_EQ(headers, 28);
    EXPECT_EQ(rows[1].rfind("1/1\t", 0), 0u);
    EXPECT_EQ(rows.back().rfind("28/", 0), 0u);
}

// The text of a readout: a header line per telegram, each record's scaled value and plain unit,
// and the record's function, storage, tariff and subunit only where they are not the defaults.
TEST(CliRead, TheTextHasAHeaderPerTelegramAndReadableRecords) {
    DemoLine demo;
    std::ostringstream out, err;
    EXPECT_EQ(read_on(demo.handle, 2400, "45712309-QQX-20-4", DecodeFormat::text, out, err), 0);
    std::vector<std::string> lines = lines_of(out.str());
    for (const char* expected : {
             "1/1\tEnergy\t45678000 Wh",
             "1/5\tFlow temperature\t65.2 \xC2\xB0" "C",
             "1/8\tDate and time\t2024-05-14T10:15",
             "2/1\tEnergy\t41200000 Wh\tstorage 1",
             "2/3\tEnergy\t30111000 Wh\ttariff 1",
             "2/6\tPower\t19800 W\tmaximum",
             "2/8\tManufacturer specific\t563412",
         }) {
        EXPECT_NE(std::find(lines.begin(), lines.end(), expected), lines.end()) << expected << "\n" << out.str();
    }
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0].rfind("telegram 1: 45712309-QQX-20-4, ", 0), 0u) << lines[0];
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("telegram ", 0) == 0; }), 2);
    for (const std::string& line : lines) EXPECT_FALSE(line.ends_with(" ")) << line;
}

// The JSON of a readout by primary address names the device by the telegram's address.
TEST(CliRead, JsonByPrimaryAddressGivesTheHeadersSecondaryAddress) {
    DemoLine demo;
    std::ostringstream out, err;
    EXPECT_EQ(read_primary_on(demo.handle, 2400, 3, DecodeFormat::json, out, err), 0);
    nlohmann::json doc = nlohmann::json::parse(out.str());
    EXPECT_EQ(doc["secondary"], "45712309-QQX-20-4");
    EXPECT_EQ(doc["primary"], 3);

    std::ostringstream by_secondary, none, err2;
    EXPECT_EQ(read_on(demo.handle, 2400, "21040117-PLM-30-0", DecodeFormat::json, by_secondary, err2), 0);
    EXPECT_TRUE(nlohmann::json::parse(by_secondary.str())["primary"].is_null());
    EXPECT_EQ(read_primary_on(demo.handle, 2400, 99, DecodeFormat::json, none, err2), 1);
    nlohmann::json silent = nlohmann::json::parse(none.str());
    EXPECT_TRUE(silent["secondary"].is_null());
    EXPECT_EQ(silent["primary"], 99);
}

TEST(CliRead, AllTelegramsOfADeviceInOneTable) {
    DemoLine demo;
    std::ostringstream out, err;
    EXPECT_EQ(read_on(demo.handle, 2400, "45712309-QQX-20-4", DecodeFormat::csv, out, err), 0);
    std::vector<std::string> rows = lines_of(out.str());
    ASSERT_GT(rows.size(), 3u);
    EXPECT_EQ(rows[0].rfind("secondary,telegram,record,", 0), 0u);
    EXPECT_EQ(rows[1].rfind("45712309-QQX-20-4,1,1,", 0), 0u);
    EXPECT_EQ(rows.back().rfind("45712309-QQX-20-4,2,", 0), 0u);
}

TEST(CliRead, ALostGatewayBetweenTelegramsSaysSoAndExitsWithOne) {
#ifdef _WIN32
    GTEST_SKIP() << "no error of the Windows line is known to mean a lost line yet";
#endif
    DroppedGateway gateway(3);  // reset, selection, the first telegram
    std::ostringstream out, err;
    EXPECT_EQ(read_on(gateway.handle, 2400, "45712309-QQX-20-4", DecodeFormat::csv, out, err), 1);
    EXPECT_EQ(err.str(), "tarvo-cli: readout of 45712309-QQX-20-4 stopped after 1 telegram: connection closed by the gateway\n");
    EXPECT_EQ(gateway.writes, 4);
}

TEST(CliRead, AnInvalidTelegramPrintsTheRowsReadAndExitsWithOne) {
    VirtualClock clock;
    debug_set_enabled(false);
    Bytes first = hex("68 13 13 68 08 05 72 78 56 34 12 43 04 01 02 00 00 00 00 01 13 2A 1F 3A 16");
    Bytes broken = first;
    broken[broken.size() - 2] ^= 0xFF;
    struct Case {
        const char* what;
        std::vector<std::vector<Bytes>> answers;
        int status;
        std::size_t lines;
        const char* error;
    };
    const Case cases[] = {
        {"second telegram fails", {{}, {hex("E5")}, {first}, {broken}}, 1, 3,
         "tarvo-cli: data telegram 2 from 12345678-ABC-1-2 was invalid; the records of the 1 before it are shown\n"},
        {"no answer", {{}, {hex("E5")}, {}}, 1, 0, "tarvo-cli: no valid data telegram from 12345678-ABC-1-2\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedLine line;
        for (const auto& answer : c.answers) line.answer(answer);
        std::ostringstream out, err;
        EXPECT_EQ(read_on(line.handle(), 2400, "12345678-ABC-1-2", DecodeFormat::text, out, err), c.status);
        EXPECT_EQ(lines_of(out.str()).size(), c.lines);
        EXPECT_EQ(err.str(), c.error);
    }
}

// By primary address: the same records as by secondary address, without a selection.
TEST(CliRead, ByPrimaryAddressReadsTheSameDevice) {
    DemoLine by_secondary, by_primary;
    std::ostringstream out_s, err_s, out_p, err_p;
    EXPECT_EQ(read_on(by_secondary.handle, 2400, "45712309-QQX-20-4", DecodeFormat::csv, out_s, err_s), 0);
    EXPECT_EQ(read_primary_on(by_primary.handle, 2400, 3, DecodeFormat::csv, out_p, err_p), 0);
    EXPECT_EQ(err_p.str(), "");
    EXPECT_EQ(out_p.str(), out_s.str());

    std::ostringstream out, err;
    EXPECT_EQ(read_primary_on(by_primary.handle, 2400, 99, DecodeFormat::text, out, err), 1);
    EXPECT_EQ(err.str(), "tarvo-cli: no valid data telegram from primary address 99\n");
}

TEST(CliRead, ByPrimaryAddressSendsResetAndRequestsToThatAddress) {
    VirtualClock clock;
    debug_set_enabled(false);
    Bytes more = hex("68 13 13 68 08 05 72 78 56 34 12 43 04 01 02 00 00 00 00 01 13 2A 1F 3A 16");
    Bytes last = hex("68 13 13 68 08 05 72 78 56 34 12 43 04 01 03 00 00 00 00 01 13 2A 0F 2B 16");
    ScriptedLine line;
    line.answer_ack();
    line.answer({more});
    line.answer({last});
    line.answer_ack();
    std::ostringstream out, err;
    EXPECT_EQ(read_primary_on(line.handle(), 2400, 5, DecodeFormat::text, out, err), 0) << err.str();
    ASSERT_EQ(line.writes.size(), 4u);
    EXPECT_TRUE(same_bytes("10 40 05 45 16", line.writes[0]));  // SND_NKE to 5
    EXPECT_TRUE(same_bytes("10 7B 05 80 16", line.writes[1]));  // REQ_UD2 to 5, FCB 1
    EXPECT_TRUE(same_bytes("10 5B 05 60 16", line.writes[2]));  // FCB 0
    // The number the last answer named is selected: it answered alone.
    EXPECT_TRUE(same_bytes("68 0B 0B 68 53 FD 52 78 56 34 12 43 04 01 03 01 16", line.writes[3]));
}

// Two devices at one address whose answers merge into a sound frame naming neither: its
// records are no device's, and the collision is said.
TEST(CliRead, AMergedAnswerByPrimaryAddressIsACollisionNotADevice) {
    DemoLine demo;
    std::string error;
    ASSERT_TRUE(sim_add_fault(demo.bus, "merged-pair:21040117", error)) << error;
    const int primary = demo.bus.devices.front().primary;
    const std::string at = "primary address " + std::to_string(primary);
    std::ostringstream out, err;
    EXPECT_EQ(read_primary_on(demo.handle, 2400, primary, DecodeFormat::text, out, err), 1);
    EXPECT_EQ(out.str(), "");
    EXPECT_NE(err.str().find("tarvo-cli: the answer at " + at + " names "), std::string::npos) << err.str();
    EXPECT_NE(err.str().find(", which does not acknowledge its selection: two or more devices answer at " + at +
                             " together (a collision); their records are not shown\n"),
              std::string::npos)
        << err.str();
    EXPECT_EQ(err.str().find("21040117"), std::string::npos) << err.str();
}

// A read whose device argument names no device exits with 2 before the port is opened (the
// options name one that cannot be, which would give 1): nothing reaches a line.
TEST(CliRead, TargetsThatNameNoDeviceAreNeverRead) {
    BusOptions options;
    options.device = "/nonexistent/tarvo-bus";
    struct Case {
        const char* what;
        DeviceArgument target;
        const char* message;  // a part of the explanation
    };
    const Case cases[] = {
        {"garbage", {"garbage", ""}, "as search prints it"},
        {"a number", {"3", ""}, "as search prints it"},
        {"a wildcard", {"2104f117-PLM-30-0", ""}, "no wildcard f"},
        {"neither", {"", ""}, "or --primary N"},
        {"both", {"21040117-PLM-30-0", "5"}, "give the device once"},
        {"16 hex digits with a wildcard", {"2104f117b409301e", ""}, "no wildcard f"},
        {"15 hex digits", {"210401178D411E0", ""}, "16 hex digits"},
        {"primary 251", {"", "251"}, "from 0 to 250"},
        {"primary -1", {"", "-1"}, "from 0 to 250"},
        {"primary text", {"", "five"}, "from 0 to 250"},
        {"primary with blanks", {"", " 5"}, "from 0 to 250"},
        {"primary with a tail", {"", "5x"}, "from 0 to 250"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::ostringstream err;
        std::streambuf* saved = std::cerr.rdbuf(err.rdbuf());
        int status = run_read(options, c.target, DecodeFormat::text);
        std::cerr.rdbuf(saved);
        EXPECT_EQ(status, kExitUsage);
        EXPECT_NE(err.str().find(c.message), std::string::npos) << err.str();
    }
}

TEST(CliSettings, TheDeviceIsChangedAndTheResponsePrinted) {
    DemoLine demo;
    std::ostringstream out;
    EXPECT_EQ(setting_on(demo.handle, 2400, "SET_PRIMARY_ADDRESS", "21730342-PLM-10-2", 77, out), 0);
    EXPECT_EQ(out.str(), "OK\n");
    EXPECT_EQ(sim_find_device(demo.bus, "21730342")->primary, 77);

    std::ostringstream absent;
    EXPECT_EQ(setting_on(demo.handle, 2400, "SET_PRIMARY_ADDRESS", "99999999-PLM-10-2", 78, absent), 1);
    EXPECT_EQ(absent.str(), "No Answer\n");
}

// Refused values name the allowed range, exit with 2 and never reach the line: the options
// name a port that cannot be opened, which would give 1.
TEST(CliSettings, RefusedValuesAreNeverSent) {
    BusOptions options;
    options.device = "/nonexistent/tarvo-bus";
    struct Case {
        const char* what;
        int (*run)(const BusOptions&, const DeviceArgument&, const std::string&);
        const char* secondary;
        const char* value;
        const char* message;  // a part of the explanation
    };
    const Case cases[] = {
        {"address 0", run_set_address, "21040117-PLM-30-0", "0", "from 1 to 250"},
        {"address 251", run_set_address, "21040117-PLM-30-0", "251", "from 1 to 250"},
        {"address that wraps", run_set_address, "21040117-PLM-30-0", "4294967297", "from 1 to 250"},
        {"address text", run_set_address, "21040117-PLM-30-0", "abc", "from 1 to 250"},
        {"address with text after it", run_set_address, "21040117-PLM-30-0", "7x", "from 1 to 250"},
        {"address with decimals", run_set_address, "21040117-PLM-30-0", "9.9", "whole number"},
        {"rate", run_set_baud, "21040117-PLM-30-0", "1234", "300, 600, 1200, 2400, 4800, 9600, 19200, 38400"},
        {"offset 6.5", run_set_offset, "21040117-PLM-30-0", "6.5", "from -6.4 to +6.4"},
        {"offset 7", run_set_offset, "21040117-PLM-30-0", "7", "from -6.4 to +6.4"},
        {"offset text", run_set_offset, "21040117-PLM-30-0", "warm", "from -6.4 to +6.4"},
        {"offset in hex", run_set_offset, "21040117-PLM-30-0", "0x10", "one decimal"},
        {"offset with exponent", run_set_offset, "21040117-PLM-30-0", "1e308", "one decimal"},
        {"offset with two points", run_set_offset, "21040117-PLM-30-0", "1.2.3", "one decimal"},
        {"offset with two decimals", run_set_offset, "21040117-PLM-30-0", "2.55", "one decimal"},
        {"rate with text after it", run_set_baud, "21040117-PLM-30-0", "9600x", "9600"},
        {"sensor 12", run_set_sensor, "21040117-PLM-30-0", "12", "from 0 to 11"},
        {"sensor text cut", run_set_sensor, "21040117-PLM-30-0", "PT1000 (-30...+130", "PT1000 (-30...+130°C)"},
        {"wildcard in the number", run_set_address, "2104f117-PLM-30-0", "5", "no wildcard f"},
        {"not an address", run_set_sensor, "21040117", "3", "as search prints it"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::ostringstream err;
        std::streambuf* saved = std::cerr.rdbuf(err.rdbuf());
        int status = c.run(options, {c.secondary, ""}, c.value);
        std::cerr.rdbuf(saved);
        EXPECT_EQ(status, kExitUsage);
        EXPECT_NE(err.str().find(c.message), std::string::npos) << err.str();
    }
}

// The forms the refusals name pass the check and reach the line, which here cannot be opened.
TEST(CliSettings, WholeNumberFormsAreAccepted) {
    BusOptions options;
    options.device = "/nonexistent/tarvo-bus";
    struct Case {
        int (*run)(const BusOptions&, const DeviceArgument&, const std::string&);
        const char* value;
    };
    const Case cases[] = {
        {run_set_offset, "-1.2 \xC2\xB0" "C"}, {run_set_offset, "1,5C"}, {run_set_offset, " +6.4 "},
        {run_set_offset, "5"},                  {run_set_address, " 250 "}, {run_set_baud, "38400"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        std::ostringstream err;
        std::streambuf* saved = std::cerr.rdbuf(err.rdbuf());
        int status = c.run(options, {"21040117-PLM-30-0", ""}, c.value);
        std::cerr.rdbuf(saved);
        EXPECT_EQ(status, 1) << err.str();
    }
}

TEST(CliSettings, SensorTextsAreGivenInUtf8) {
    DemoLine demo;
    // The text is checked and converted before the bus is opened; here the line is the demo's.
    std::string code_text = "PT1000 (0...+400\xC2\xB0" "C)";
    int code = -1;
    ASSERT_TRUE(parse_sensor_type(utf8_to_cp1252(code_text).c_str(), code));
    EXPECT_EQ(code, 11);
    std::ostringstream out;
    EXPECT_EQ(setting_on(demo.handle, 2400, "SND_UD_SET_SENSOR", "21040117-PLM-30-0", code, out), 0);
    EXPECT_EQ(sim_find_device(demo.bus, "21040117")->sensor_type, 11);
}

}  // namespace

// A refused open says why on stderr without --debug, and leaves the debug sink in place.
TEST(CliOpenBus, ARefusedOpenNamesTheStepAndTheSystemError) {
    BusOptions options;
    options.device = "/nonexistent/tarvo-bus";
    DebugCapture debug;
    testing::internal::CaptureStderr();
    OpenBus bus = open_bus(options);
    const std::string err = testing::internal::GetCapturedStderr();
#ifdef _WIN32
    const std::string reason = system_error_text(3);  // ERROR_PATH_NOT_FOUND, in the system's words
    ASSERT_NE(reason, "error 3");
#else
    const std::string reason = "No such file or directory";
#endif
    EXPECT_EQ(bus.port, nullptr);
    // The cause first; the window's box text is not for the terminal.
    EXPECT_EQ(err.rfind("tarvo-cli: cannot open /nonexistent/tarvo-bus: " + reason + "\n", 0), 0u) << err;
    EXPECT_EQ(err.find("COM- PORT"), std::string::npos) << err;
    EXPECT_TRUE(debug.contains("serial: /nonexistent/tarvo-bus: open: " + reason + "\n"));
}

namespace {

// The forms a device is named in, as the core text the selection is made from.
TEST(CliDevice, SecondaryAddressFormsGiveTheSearchForm) {
    struct Case {
        const char* given;
        const char* secondary;  // nullptr: refused
    };
    const Case cases[] = {
        {"21040117-PLM-30-0", "21040117-PLM-30-0"},
        {"21040117-plm-30-0", "21040117-PLM-30-0"},
        {"21040117-Plm-30-0", "21040117-PLM-30-0"},
        {"21040117-pLM-30-0", "21040117-pLM-30-0"},  // as the search writes a code from 0x6000
        {"4571230938461404", "45712309-QQX-20-4"},
        {"210401178d411e00", "21040117-PLM-30-0"},
        {"7B0415208D411E00", "7b041520-PLM-30-0"},
        {"7B041520-qqg-5-3", "7b041520-QQG-5-3"},  // the number's letters as the search writes them
        {"7B04152F-QQG-5-3", nullptr},
        {"2104f1178d411e00", nullptr},
        {"210401178d411e0", nullptr},
        {"210401178d411e0g", nullptr},
        {"21040117-PL1-30-0", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.given);
        std::string secondary;
        bool taken = parse_device_secondary(c.given, secondary);
        EXPECT_EQ(taken, c.secondary != nullptr);
        if (c.secondary) {
            EXPECT_EQ(secondary, c.secondary);
        }
    }
}

// --primary on a setting: the device's secondary address comes from its telegram, and the
// setting selects it by that.
TEST(CliDevice, ASettingByPrimaryAddressSelectsTheDeviceThere) {
    DemoLine demo;
    std::string secondary;
    std::ostringstream err;
    ASSERT_TRUE(secondary_at_primary(demo.handle, 2400, {}, 3, secondary, err)) << err.str();
    EXPECT_EQ(secondary, "45712309-QQX-20-4");
    std::ostringstream out;
    EXPECT_EQ(setting_on(demo.handle, 2400, "SET_PRIMARY_ADDRESS", secondary, 33, out), 0);
    EXPECT_EQ(sim_find_device(demo.bus, "45712309")->primary, 33);

    EXPECT_FALSE(secondary_at_primary(demo.handle, 2400, {}, 3, secondary, err));
    EXPECT_NE(err.str().find("no data telegram from primary address 3"), std::string::npos) << err.str();
}

}  // namespace

namespace {

// The temperature converter's own settings go to no other kind of device, unless forced: by a
// secondary address before the line is opened (the options name one that cannot be, which
// would give 1), by a primary address once the device's telegram has said what it is.
TEST(CliDevice, ConverterSettingsAreRefusedForOtherKindsOfDevice) {
    BusOptions options;
    options.device = "/nonexistent/tarvo-bus";
    struct Case {
        int (*run)(const BusOptions&, const DeviceArgument&, const std::string&);
        DeviceArgument device;
        const char* value;
        int status;
        const char* message;
    };
    const Case cases[] = {
        {run_set_offset, {"48801166-QQW-33-7", "", false}, "1.0", 2,
         "48801166-QQW-33-7 is a meter, not the temperature converter (PLM, version 30) that has a temperature "
         "offset: nothing was set (--force sends it all the same)"},
        {run_set_sensor, {"21730342-plm-10-2", "", false}, "3", 2, "21730342-PLM-10-2 is a pulse-converter"},
        {run_set_sensor, {"48801166-QQW-33-7", "", true}, "3", 1, ""},
        {run_set_offset, {"21040117-PLM-30-0", "", false}, "1.0", 1, ""},
        {run_set_address, {"48801166-QQW-33-7", "", false}, "5", 1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.device.secondary);
        std::ostringstream err;
        std::streambuf* saved = std::cerr.rdbuf(err.rdbuf());
        int status = c.run(options, c.device, c.value);
        std::cerr.rdbuf(saved);
        EXPECT_EQ(status, c.status);
        EXPECT_NE(err.str().find(c.message), std::string::npos) << err.str();
    }

    DemoLine demo;
    std::string secondary;
    std::ostringstream err;
    DeviceTarget water{"", 4, false};
    EXPECT_EQ(setting_secondary(demo.handle, 2400, {}, "SND_UD_SET_TEMP", water, secondary, err), kExitUsage);
    EXPECT_NE(err.str().find("primary address 4 is 48801166-QQW-33-7, a meter, not the temperature converter"),
              std::string::npos)
        << err.str();
    water.force = true;
    EXPECT_EQ(setting_secondary(demo.handle, 2400, {}, "SND_UD_SET_TEMP", water, secondary, err), 0);
    EXPECT_EQ(setting_secondary(demo.handle, 2400, {}, "SND_UD_SET_TEMP", {"", 1, false}, secondary, err), 0);
    EXPECT_EQ(secondary, "21040117-PLM-30-0");
}

}  // namespace

namespace {

// The reasons a search may be incomplete, in words, for one and for many; the a..e hint only
// where answers named such digits.
TEST(CliSearch, TheIncompletenessNamesEachReasonForOneAndForMany) {
    struct Case {
        int empty, mute, collided, cut, last_try, hex;
        const char* said;
    };
    const Case cases[] = {
        {0, 0, 0, 0, 0, 1, ""},  // a..e alone hides nothing
        {1, 0, 0, 0, 0, 0, "1 mask answered without a device"},
        {2, 0, 0, 0, 0, 1, "2 masks answered without a device; answers named numbers with a..e: try --hex-digits"},
        {0, 1, 0, 0, 0, 0,
         "1 device acknowledged the selection of its whole address and sent no data (30 00 00 00 41 8D 1E 00)"},
        {0, 0, 2, 0, 0, 0,
         "2 masks drew colliding data (two or more devices) with fewer found below (83 56 74 FF FF FF FF FF, "
         "12 FF FF FF FF FF FF FF)"},
        {0, 0, 0, 1, 0, 0, "1 collision was not walked: the line gave more collisions than a bus of devices makes"},
        {0, 0, 0, 0, 1, 0,
         "1 probe was answered only on its last try: the line loses answers (run it again, or raise --retries)"},
        {0, 0, 0, 0, 3, 0,
         "3 probes were answered only on their last try: the line loses answers (run it again, or raise --retries)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.said);
        static SearchResult r;
        r = SearchResult{};
        r.empty_branch_count = c.empty;
        r.mute_count = c.mute;
        r.mute[0].set("30 00 00 00 41 8D 1E 00");
        r.collided_count = c.collided;
        r.collided[0].set("83 56 74 FF FF FF FF FF");
        r.collided[1].set("12 FF FF FF FF FF FF FF");
        r.branches_cut = c.cut;
        r.last_try_answers = c.last_try;
        r.hex_digits_seen = c.hex;
        EXPECT_EQ(search_incompleteness(r), c.said);
    }
}

}  // namespace
