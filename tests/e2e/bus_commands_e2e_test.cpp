// tarvo-cli against tarvo-sim on a pseudo-terminal, both as built, in real time at 9600 Bd
// (each probe costs about half a second, so these runs stay few).
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#ifdef TARVO_HAVE_SQLITE
#include "sqlite_count.h"
#endif
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kSim = TARVO_BINARY_DIR "/src/tarvo-sim";
const std::string kCli = TARVO_BINARY_DIR "/src/tarvo-cli";
constexpr auto kCommandLimit = 180s;  // far beyond any run here: a hang fails, it does not block CI

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// A program started with its output in files of a folder of its own.
class Process {
public:
    Process(const std::string& program, const std::vector<std::string>& args, const fs::path& folder,
            const std::string& name)
        : out_(folder / (name + ".out")), err_(folder / (name + ".err")) {
        pid_ = ::fork();
        if (pid_ == 0) {
            int out = ::open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            int err = ::open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            int none = ::open("/dev/null", O_RDONLY);
            ::dup2(out, 1);
            ::dup2(err, 2);
            ::dup2(none, 0);
            ::chdir(folder.c_str());
            std::vector<char*> argv;
            argv.push_back(const_cast<char*>(program.c_str()));
            for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            ::setenv("TARVO_DEBUG", "0", 1);
            ::execv(program.c_str(), argv.data());
            ::_exit(127);
        }
    }
    ~Process() {
        if (pid_ > 0 && !exited_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    void signal(int sig) const { ::kill(pid_, sig); }
    // Exit status, 128 + signal when killed by one, -1 when it ran past the limit (then killed).
    int wait(std::chrono::milliseconds limit = kCommandLimit) {
        auto end = std::chrono::steady_clock::now() + limit;
        int status = 0;
        while (::waitpid(pid_, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > end) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, &status, 0);
                exited_ = true;
                return -1;
            }
            std::this_thread::sleep_for(20ms);
        }
        exited_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    std::string out() const { return read_file(out_); }
    std::string err() const { return read_file(err_); }

private:
    fs::path out_, err_;
    pid_t pid_ = -1;
    bool exited_ = false;
};

struct CliRun {
    int status;
    std::string out, err;
};

// tarvo-sim serving its bus on a pty until the end of the test.
class SimulatedBus {
public:
    explicit SimulatedBus(std::vector<std::string> args) {
        folder_ = fs::temp_directory_path() /
                  ("tarvo-e2e-" + std::to_string(::getpid()) + "-" + std::to_string(counter_++));
        fs::create_directories(folder_);
        link_ = folder_ / "bus";
        args.insert(args.end(), {"--link", link_.string(), "--baud", "9600"});
        sim_ = std::make_unique<Process>(kSim, args, folder_, "sim");
        for (int i = 0; i < 250 && !fs::exists(link_); ++i) std::this_thread::sleep_for(20ms);
        EXPECT_TRUE(fs::exists(link_)) << sim_->err();
    }
    ~SimulatedBus() {
        sim_->signal(SIGTERM);
        sim_->wait(5s);
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }

    CliRun cli(std::vector<std::string> args, int baud = 9600) const { return cli_on(link_.string(), std::move(args), baud); }
    CliRun cli_on(const std::string& device, std::vector<std::string> args, int baud = 9600) const {
        args.insert(args.end(), {"--device", device, "--baud", std::to_string(baud)});
        Process p(kCli, args, folder_, "cli");
        int status = p.wait();
        return {status, p.out(), p.err()};
    }
    fs::path folder() const { return folder_; }
    std::unique_ptr<Process> start_cli(std::vector<std::string> args) const {
        args.insert(args.end(), {"--device", link_.string(), "--baud", "9600"});
        return std::make_unique<Process>(kCli, args, folder_, "cli-background");
    }
    // A gateway's device string as tarvo-sim prints it ("tcp:127.0.0.1:PORT").
    std::string gateway(const std::string& kind) const {
        for (int i = 0; i < 250; ++i) {
            for (const std::string& line : lines_of(sim_->out())) {
                if (line.rfind(kind + ":", 0) == 0) return line;
            }
            std::this_thread::sleep_for(20ms);
        }
        ADD_FAILURE() << "no " << kind << " gateway in\n" << sim_->out();
        return "";
    }
    // The devices as tarvo-sim lists them at its start: "  SECONDARY  primary N ...".
    std::vector<std::string> devices() const {
        std::vector<std::string> out;
        for (const std::string& line : lines_of(sim_->out())) {
            std::istringstream words(line);
            std::string secondary, word;
            int primary = 0;
            if (words >> secondary >> word >> primary && word == "primary") {
                out.push_back(secondary + " " + std::to_string(primary));
            }
        }
        return out;
    }

private:
    static inline int counter_ = 0;
    fs::path folder_, link_;
    std::unique_ptr<Process> sim_;
};

nlohmann::json read_json(const SimulatedBus& bus, const std::string& device, int baud = 9600) {
    CliRun run = bus.cli({"read", device, "--json"}, baud);
    EXPECT_EQ(run.status, 0) << device << "\n" << run.err;
    if (run.status != 0) return nlohmann::json::object();
    return nlohmann::json::parse(run.out);
}

// The records of every telegram of a read document, in order.
nlohmann::json all_records(const nlohmann::json& doc) {
    nlohmann::json records = nlohmann::json::array();
    if (!doc.contains("telegrams")) return records;
    for (const nlohmann::json& telegram : doc["telegrams"]) {
        for (const nlohmann::json& record : telegram["records"]) records.push_back(record);
    }
    return records;
}

nlohmann::json record_value(const nlohmann::json& doc, int index) {
    const nlohmann::json records = all_records(doc);
    if (records.size() <= static_cast<std::size_t>(index)) return "(none)";
    return records[index]["value"];
}

nlohmann::json first_header(const nlohmann::json& doc) {
    if (!doc.contains("telegrams") || doc["telegrams"].empty()) return nlohmann::json::object();
    return doc["telegrams"][0]["header"];
}

TEST(EndToEnd, SearchFindsEveryDemoDevice) {
    SimulatedBus bus({"--demo"});
    std::vector<std::string> expected = bus.devices();
    ASSERT_EQ(expected.size(), 5u);
    CliRun run = bus.cli({"search"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(lines_of(run.out), expected);
}

// Fast timing, behind a level converter that echoes and one that does not.
void expect_fast_search_finds_all(std::vector<std::string> sim_args) {
    for (bool echo : {false, true}) {
        SCOPED_TRACE(echo ? "with echo" : "without echo");
        std::vector<std::string> args = sim_args;
        if (echo) args.push_back("--echo");
        SimulatedBus bus(args);
        std::vector<std::string> expected = bus.devices();
        std::sort(expected.begin(), expected.end());
        CliRun run = bus.cli({"search", "--timing", "fast"});
        EXPECT_EQ(run.status, 0) << run.err;
        std::vector<std::string> found = lines_of(run.out);
        std::sort(found.begin(), found.end());
        EXPECT_EQ(found, expected);
    }
}

TEST(EndToEnd, FastSearchFindsEveryDemoDevice) { expect_fast_search_finds_all({"--demo"}); }

TEST(EndToEnd, FastSearchFindsAGeneratedBusOfTen) { expect_fast_search_finds_all({"--generate", "10", "--seed", "3"}); }

TEST(EndToEnd, EveryDemoDeviceIsReadOut) {
    SimulatedBus bus({"--demo"});
    for (const std::string& device : bus.devices()) {
        std::string secondary = device.substr(0, device.find(' '));
        SCOPED_TRACE(secondary);
        nlohmann::json doc = read_json(bus, secondary);
        EXPECT_EQ(doc["secondary"], secondary);
        EXPECT_EQ(first_header(doc)["id"], secondary.substr(0, 8));
        EXPECT_EQ(first_header(doc)["primary_address"], std::stoi(device.substr(device.find(' ') + 1)));
        EXPECT_FALSE(all_records(doc).empty());
    }
    // The heat meter answers in two telegrams.
    nlohmann::json heat = read_json(bus, "45712309-QQX-20-4");
    ASSERT_EQ(heat["telegrams"].size(), 2u);
    EXPECT_EQ(all_records(heat).back()["telegram"], 2);
}

TEST(EndToEnd, EachSettingChangesTheDevice) {
    SimulatedBus bus({"--demo"});
    const std::string converter = "21040117-PLM-30-0";

    // The device in each of its forms: the manufacturer in lower case, --primary, 16 hex digits.
    CliRun offset = bus.cli({"set-offset", "21040117-plm-30-0", "-2.5"});
    EXPECT_EQ(offset.status, 0) << offset.err;
    EXPECT_EQ(offset.out, "OK\n");
    CliRun sensor = bus.cli({"set-sensor", converter, "PT100 (0...+400°C)"});
    EXPECT_EQ(sensor.status, 0) << sensor.err;
    nlohmann::json doc = read_json(bus, converter);
    EXPECT_EQ(record_value(doc, 3), 10);    // sensor type code
    EXPECT_EQ(record_value(doc, 4), -2.5);  // offset, sent in tenths

    CliRun address = bus.cli({"set-address", "--primary", "2", "77"});
    EXPECT_EQ(address.status, 0) << address.err;
    EXPECT_EQ(first_header(read_json(bus, "21730342-PLM-10-2"))["primary_address"], 77);

    // After the switch the device answers at the new rate only; the advice is no output.
    CliRun baud = bus.cli({"set-baud", "4880116637462107", "19200"});
    EXPECT_EQ(baud.status, 0) << baud.err;
    EXPECT_EQ(baud.out, "OK\n");
    EXPECT_NE(baud.err.find("now talks at 19200 bit/s"), std::string::npos) << baud.err;
    EXPECT_EQ(bus.cli({"read", "48801166-QQW-33-7"}).status, 1);
    EXPECT_EQ(first_header(read_json(bus, "48801166-QQW-33-7", 19200))["id"], "48801166");

    // Refused before anything is sent; an absent device is not an "OK".
    EXPECT_EQ(bus.cli({"set-offset", converter, "6.5"}).status, 2);
    CliRun meter = bus.cli({"set-sensor", "45712309-QQX-20-4", "3"});
    EXPECT_EQ(meter.status, 2);
    EXPECT_NE(meter.err.find("is a meter, not the temperature converter"), std::string::npos) << meter.err;
    EXPECT_EQ(bus.cli({"set-address", "2104f117-PLM-30-0", "5"}).status, 2);
    CliRun absent = bus.cli({"set-address", "99999999-PLM-30-0", "5"});
    EXPECT_EQ(absent.status, 1);
    EXPECT_EQ(absent.out, "No Answer\n");
}

// The fields of a CSV text (RFC 4180: quoted fields may hold commas, quotes and line breaks).
std::vector<std::vector<std::string>> csv_rows(const std::string& text) {
    std::vector<std::vector<std::string>> rows(1);
    std::string field;
    bool quoted = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
                field += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                field += c;
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            rows.back().push_back(field);
            field.clear();
        } else if (c == '\n') {
            rows.back().push_back(field);
            field.clear();
            rows.emplace_back();
        } else if (c != '\r') {
            field += c;
        }
    }
    if (rows.back().empty()) rows.pop_back();
    return rows;
}

// What a script reads from stdout: --raw goes to stderr and never into the document; a readout
// by primary address names the device by the telegram's secondary address.
TEST(EndToEnd, MachineOutputsParseWithTheRawExchanges) {
    SimulatedBus bus({"--demo"});
    CliRun json = bus.cli({"read", "--primary", "3", "--json", "--raw"});
    ASSERT_EQ(json.status, 0) << json.err;
    nlohmann::json doc = nlohmann::json::parse(json.out);
    EXPECT_EQ(doc["secondary"], "45712309-QQX-20-4");
    EXPECT_EQ(doc["primary"], 3);
    EXPECT_NE(json.err.find("-> 10 7B 03"), std::string::npos) << json.err;

    CliRun csv = bus.cli({"read", "4571230938461404", "--csv", "--raw"});
    ASSERT_EQ(csv.status, 0) << csv.err;
    const auto rows = csv_rows(csv.out);
    ASSERT_GT(rows.size(), 10u);
    EXPECT_EQ(rows[0][0], "secondary");
    for (const auto& row : rows) EXPECT_EQ(row.size(), rows[0].size());
    EXPECT_EQ(rows[1][0], "45712309-QQX-20-4");

    CliRun lines = bus.cli({"search", "--json-lines", "--raw"});
    ASSERT_EQ(lines.status, 0) << lines.err;
    for (const std::string& line : lines_of(lines.out)) EXPECT_TRUE(nlohmann::json::accept(line)) << line;
}

// Over the real line, with the faults' draws fixed by the seed; the answer that comes just
// in time (late) is pinned on the virtual clock instead, where no scheduling moves it.
TEST(EndToEnd, CommandsEndUnderLineFaults) {
    struct Case {
        const char* fault;
        const char* device;
        int status;  // of the readout
    };
    const Case cases[] = {
        {"chunked:1.0", "45712309-QQX-20-4", 0},
        {"noise:1.0", "21040117-PLM-30-0", 1},
        {"checksum:1.0", "21040117-PLM-30-0", 1},
        {"drop:1.0", "21040117-PLM-30-0", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        SimulatedBus bus({"--demo", "--fault", c.fault, "--seed", "7"});
        CliRun run = bus.cli({"read", c.device});
        EXPECT_EQ(run.status, c.status) << run.err;
        if (run.status == 1) {
            EXPECT_NE(run.err.find(c.device), std::string::npos) << run.err;
        }
    }
}

TEST(EndToEnd, CtrlCEndsTheSearchAndKeepsItsHits) {
    SimulatedBus bus({"--demo"});
    std::unique_ptr<Process> search = bus.start_cli({"search"});
    for (int i = 0; i < 1000 && search->out().empty(); ++i) std::this_thread::sleep_for(20ms);
    search->signal(SIGINT);
    EXPECT_EQ(search->wait(10s), 130);
    EXPECT_EQ(lines_of(search->out()).front(), "21040117-PLM-30-0 1");
    EXPECT_NE(search->err().find("search aborted"), std::string::npos) << search->err();
}

// Over the pty and over a raw TCP gateway in front of the same bus: the device at address 0
// is found, the two that share address 2 are not, and are reported (exit 1: a device may be
// hidden there).
TEST(EndToEnd, ScanPrimaryFindsAddressZeroAndReportsACollision) {
    fs::path devices = fs::temp_directory_path() / ("tarvo-e2e-scan-" + std::to_string(::getpid()) + ".json");
    std::ofstream(devices) << R"({"devices": [
      {"id": "10000000", "manufacturer": "QQX", "primary": 0, "records": [{"dif": "04", "vif": "13", "value": 1}]},
      {"id": "20000001", "manufacturer": "QQX", "primary": 2, "records": [{"dif": "04", "vif": "13", "value": 2}]},
      {"id": "20000002", "manufacturer": "QQX", "primary": 2, "records": [{"dif": "04", "vif": "13", "value": 3}]}]})";
    SimulatedBus bus({"--devices", devices.string(), "--tcp", "0"});
    std::string tcp = bus.gateway("tcp");
    for (const std::string& device : {std::string(), tcp}) {
        SCOPED_TRACE(device.empty() ? "pty" : device);
        std::vector<std::string> args = {"scan-primary", "--from", "0", "--to", "2"};
        CliRun run = device.empty() ? bus.cli(args) : bus.cli_on(device, args);
        EXPECT_EQ(run.status, 1) << run.err;
        EXPECT_EQ(lines_of(run.out), std::vector<std::string>{"10000000-QQX-0-0 0"});
        const std::string said =
            "tarvo-cli: address 2 answers with errors every time: more than one device there? find them with search\n"
            "tarvo-cli: 1 device found\n"
            "tarvo-cli: the scan may be incomplete: 1 address answered without a device to list\n"
            "tarvo-cli: used ";  // the line, as after every exit 1
        EXPECT_EQ(run.err.rfind(said, 0), 0u) << run.err;
    }
    fs::remove(devices);
}

// A raw TCP gateway talks to the bus at its own rate: after set-baud the advice is to change
// the gateway's rate, not to give --baud.
TEST(EndToEnd, SetBaudOverARawGatewayNamesTheGatewaysRate) {
    SimulatedBus bus({"--demo", "--tcp", "0"});
    const std::string tcp = bus.gateway("tcp");
    CliRun baud = bus.cli_on(tcp, {"set-baud", "--primary", "1", "2400"});
    EXPECT_EQ(baud.status, 0) << baud.err;
    EXPECT_EQ(baud.out, "OK\n");
    EXPECT_NE(baud.err.find("the gateway " + tcp + " keeps its own rate: set the gateway's bus rate to 2400 bit/s"),
              std::string::npos)
        << baud.err;
}

#ifdef TARVO_HAVE_SQLITE

// The demo bus from an inventory, a pass every two seconds into a database that is read
// while the passes run; SIGTERM after the second pass ends the run with whole readouts.
TEST(EndToEnd, ReadBusWritesPassesIntoSqliteUntilSigterm) {
    SimulatedBus bus({"--demo"});
    const fs::path folder = fs::temp_directory_path() / ("tarvo-e2e-read-bus-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    const fs::path inventory = folder / "bus.json", database = folder / "readings.db";
    std::string devices;
    for (const std::string& device : bus.devices()) {
        std::istringstream words(device);
        std::string secondary;
        int primary = 0;
        words >> secondary >> primary;
        devices += std::string(devices.empty() ? "" : ",") + R"({"secondary": ")" + secondary +
                   R"(", "primary": )" + std::to_string(primary) + R"(, "baud": 9600, "note": "n)" +
                   std::to_string(primary) + R"("})";
    }
    std::ofstream(inventory) << R"({"format": 1, "type": "tarvo-bus-inventory", "devices": [)" << devices << "]}";
    ASSERT_EQ(bus.devices().size(), 5u);

    std::unique_ptr<Process> run = bus.start_cli({"read-bus", "--inventory", inventory.string(), "--every", "2s",
                                                  "--sqlite", database.string(), "--timing", "fast"});
    for (int i = 0; i < 1500 && sqlite_count(database.string(), "SELECT count(*) FROM passes WHERE ended_at IS NOT NULL") < 2;
         ++i) {
        std::this_thread::sleep_for(20ms);
    }
    run->signal(SIGTERM);
    EXPECT_EQ(run->wait(20s), 143) << run->err();

    const int64_t readouts = sqlite_count(database.string(), "SELECT count(*) FROM readouts");
    EXPECT_GE(readouts, 10) << run->err();
    EXPECT_EQ(sqlite_count(database.string(), "SELECT count(*) FROM readouts WHERE outcome <> 'ok'"), 0) << run->err();
    EXPECT_EQ(sqlite_count(database.string(), "SELECT count(*) FROM readouts WHERE note = 'n3' AND primary_address = 3"),
              sqlite_count(database.string(), "SELECT count(*) FROM passes"));
    // Every readout has every record of its device: the heat meter's 18, the others theirs.
    EXPECT_EQ(sqlite_count(database.string(), "SELECT count(*) FROM readouts o WHERE (SELECT count(*) FROM records r "
                                     "WHERE r.readout = o.id) <> (SELECT count(*) FROM records r JOIN readouts f "
                                     "ON r.readout = f.id WHERE f.pass = 1 AND f.secondary = o.secondary)"),
              0);
    EXPECT_EQ(sqlite_count(database.string(), "SELECT count(*) FROM records r JOIN readouts o ON r.readout = o.id "
                                     "WHERE o.pass = 1 AND o.secondary = '45712309-QQX-20-4'"),
              18);
    EXPECT_EQ(sqlite_count(database.string(), "PRAGMA application_id"), 1415672438);

    Process history(kCli, {"history", database.string(), "--device", "45712309-QQX-20-4", "--quantity", "Volume", "--csv"},
                    folder, "history");
    EXPECT_EQ(history.wait(), 0) << history.err();
    EXPECT_GE(lines_of(history.out()).size(), 5u) << history.out();  // the header and two volumes a pass
    std::error_code ignored;
    fs::remove_all(folder, ignored);
}

#ifdef TARVO_HAS_READER
// The inventory of a simulated bus's devices, the first count of them.
std::string inventory_of(const SimulatedBus& bus, std::size_t count) {
    std::string devices;
    for (const std::string& device : bus.devices()) {
        if (count-- == 0) break;
        std::istringstream words(device);
        std::string secondary;
        int primary = 0;
        words >> secondary >> primary;
        devices += std::string(devices.empty() ? "" : ",") + R"({"secondary": ")" + secondary + R"(", "primary": )" +
                   std::to_string(primary) + R"(, "baud": 9600})";
    }
    return R"({"format": 1, "type": "tarvo-bus-inventory", "devices": [)" + devices + "]}";
}

bool wait_for(const Process& p, const std::string& text) {
    for (int i = 0; i < 1500; ++i) {
        if (p.err().find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

// Two simulators, one on a pty and one behind its TCP gateway, read by one service; SIGHUP
// takes a changed inventory between passes, SIGTERM ends it with every readout whole.
TEST(EndToEnd, TheReaderReadsTwoBusesAtOnceTakesAReloadAndEndsOnSigterm) {
    SimulatedBus pty_bus({"--generate", "3", "--seed", "4"});
    SimulatedBus tcp_bus({"--generate", "2", "--seed", "5", "--tcp", "0"});
    const fs::path folder = pty_bus.folder();
    std::ofstream(folder / "a.json") << inventory_of(pty_bus, 3);
    std::ofstream(folder / "b.json") << inventory_of(tcp_bus, 2);
    const std::string config = "[store]\nsqlite = readings.db\n"
                               "[bus a]\ndevice = " + (folder / "bus").string() +
                               "\nbaud = 9600\ntiming = fast\ninventory = a.json\nevery = 2s\n"
                               "[bus b]\ndevice = " + tcp_bus.gateway("tcp") +
                               "\nbaud = 9600\ntiming = fast\ninventory = b.json\nevery = 2s\n";
    std::ofstream(folder / "reader.ini") << config;
    Process reader(TARVO_BINARY_DIR "/src/tarvo-reader", {"--config", (folder / "reader.ini").string()}, folder, "reader");
    ASSERT_TRUE(wait_for(reader, "<6>bus a: pass 2: 3 of 3 devices read")) << reader.err();
    ASSERT_TRUE(wait_for(reader, "<6>bus b: pass 2: 2 of 2 devices read")) << reader.err();

    std::ofstream(folder / "a.json") << inventory_of(pty_bus, 1);
    reader.signal(SIGHUP);
    ASSERT_TRUE(wait_for(reader, "<6>the config and the inventories were read again: 2 buses")) << reader.err();
    ASSERT_TRUE(wait_for(reader, "1 of 1 device read")) << reader.err();
    reader.signal(SIGTERM);
    EXPECT_EQ(reader.wait(20s), 0) << reader.err();

    const std::string db = (folder / "readings.db").string();
    EXPECT_EQ(sqlite_count(db, "SELECT count(*) FROM readouts WHERE outcome <> 'ok'"), 0) << reader.err();
    EXPECT_EQ(sqlite_count(db, "SELECT count(*) FROM readouts o WHERE NOT EXISTS "
                               "(SELECT 1 FROM records r WHERE r.readout = o.id)"), 0);
    EXPECT_EQ(sqlite_count(db, "SELECT count(*) FROM passes"), sqlite_count(db, "SELECT count(*) FROM pass_times"));
    EXPECT_GE(sqlite_count(db, "SELECT count(*) FROM pass_times WHERE bus = 'b'"), 2);
    Process history(kCli, {"history", db}, folder, "history");
    EXPECT_EQ(history.wait(), 0) << history.err();
    EXPECT_GE(lines_of(history.out()).size(), 10u);
}
#endif

#endif

// The simulated line loses nothing, so no probe is sent twice: the run stays short.
TEST(EndToEnd, ABusOfTenAtZeroIsSurveyedNumberedAndCheckedAt2400) {
    SimulatedBus bus({"--generate", "10", "--primary", "0", "--rates", "2400"});
    CliRun survey = bus.cli({"survey", "--rates", "2400", "--timing", "fast", "--retries", "0", "--out", "bus.json"}, 2400);
    ASSERT_EQ(survey.status, 0) << survey.err;
    EXPECT_EQ(lines_of(survey.out).size(), 10u) << survey.out;
    EXPECT_NE(survey.err.find("tarvo-cli: primary address 0 is held by 10 devices:"), std::string::npos) << survey.err;

    CliRun assign = bus.cli({"assign", "--expect", "bus.json", "--timing", "fast", "--retries", "0"}, 2400);
    ASSERT_EQ(assign.status, 0) << assign.out << assign.err;
    EXPECT_NE(assign.err.find("tarvo-cli: 10 of 10 changes verified"), std::string::npos) << assign.err;

    CliRun check = bus.cli({"check", "--expect", "bus.json", "--timing", "fast", "--retries", "0"}, 2400);
    EXPECT_EQ(check.status, 0) << check.out << check.err;
    nlohmann::json inventory = nlohmann::json::parse(read_file(bus.folder() / "bus.json"));
    std::vector<int> primaries;
    for (const nlohmann::json& device : inventory["devices"]) primaries.push_back(device["primary"]);
    EXPECT_EQ(primaries, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
}

}  // namespace
