// Command lines of the three programs and what they answer first: help, version, usage errors.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#ifdef TARVO_HAVE_SQLITE
#include <sqlite3.h>
#endif

#include "platform/program.h"
#include "program_run.h"

namespace {

enum class Stream { out, err };

struct CommandLine {
    const char* program;
    std::vector<std::string> args;
    Stream stream;           // where the first line is expected
    std::string first_line;  // exact
    int status;
    // A usage error inside a command ends pointing to its help, unless the help cannot mend it
    // (a file the user named was refused).
    bool points_to_help = true;
};

std::string version_of(const char* program) { return version_line(program); }

// tarvo-cli names the SQLite it was built with.
std::string sqlite_note() {
#ifdef TARVO_HAVE_SQLITE
    return std::string(" (SQLite ") + sqlite3_libversion() + ")";
#else
    return "";
#endif
}


// What every refusal of a device argument names.
const std::string kDeviceForms =
    "give its secondary address as search prints it, 8 digits (0-9, a-e; no wildcard f), the manufacturer, the "
    "version and the medium, such as 12345678-ABC-1-7; or the 16 hex digits of libmbus, such as "
    "4571230938461404; or --primary N";

std::vector<CommandLine> cases() {
    std::vector<CommandLine> c = {
        {"tarvo-cli", {"--version"}, Stream::out, version_of("tarvo-cli") + sqlite_note(), 0},
        {"tarvo-cli", {"--help"}, Stream::out, "Tarvostudio command-line tool: M-Bus connection test, search, readout, settings", 0},
        {"tarvo-cli", {}, Stream::err, "tarvo-cli: a command is required", 2},
        {"tarvo-cli", {"bogus"}, Stream::err, "tarvo-cli: unknown command 'bogus'", 2},
        {"tarvo-cli", {"--bogus"}, Stream::err, "tarvo-cli: unknown option '--bogus'", 2},
        {"tarvo-cli", {"serach"}, Stream::err, "tarvo-cli: unknown command 'serach' (did you mean 'search'?)", 2},
        {"tarvo-cli", {"help"}, Stream::out, "Tarvostudio command-line tool: M-Bus connection test, search, readout, settings", 0},
        {"tarvo-cli", {"help", "read"}, Stream::out, "read every data telegram of one device and decode it", 0},
        {"tarvo-cli", {"help", "raed"}, Stream::err, "tarvo-cli: unknown command 'raed' (did you mean 'read'?)", 2},
        {"tarvo-cli", {"read"}, Stream::err, "tarvo-cli: which device? " + kDeviceForms, 2},
        // The bus option before the command, as everywhere; history has no use for it.
        {"tarvo-cli", {"--device", "/dev/ttyUSB0", "history", "missing.db"}, Stream::err,
         sqlite_note().empty() ? "tarvo-cli: this build has no SQLite: history is not available in it"
                               : "tarvo-cli: missing.db: no such file",
         sqlite_note().empty() ? 2 : 1},
        {"tarvo-cli", {"hallo", "--port", "99"}, Stream::err,
         "tarvo-cli: --port takes a port number from 1 to 32, not \"99\"", 2},
        {"tarvo-cli", {"--port", "99", "hallo"}, Stream::err,
         "tarvo-cli: --port takes a port number from 1 to 32, not \"99\"", 2},
        {"tarvo-cli", {"hallo", "--bogus"}, Stream::err, "tarvo-cli: unknown option '--bogus'", 2},
        {"tarvo-cli", {"hallo", "extra"}, Stream::err, "tarvo-cli: unexpected argument 'extra'", 2},
        {"tarvo-cli", {"hallo", "--port"}, Stream::err, "tarvo-cli: --port needs a value", 2},
        {"tarvo-cli", {"hallo", "--timing", "slow"}, Stream::err, "tarvo-cli: --timing takes standard or fast, not \"slow\"", 2},
        {"tarvo-cli", {"--device", "/nonexistent/tarvo-bus", "decode"}, Stream::err, "tarvo-cli: unknown option '--device'", 2},
        {"tarvo-cli", {"decode", "--json", "--csv"}, Stream::err, "tarvo-cli: --json and --csv cannot be given together", 2},
        {"tarvo-cli", {"scan-primary", "--to", "251"}, Stream::err,
         "tarvo-cli: --to takes a primary address from 0 to 250, not \"251\"", 2},
        {"tarvo-cli", {"set-address", "1"}, Stream::err, "tarvo-cli: set-address needs N (new primary address, 1..250)", 2},
        {"tarvo-cli", {"set-baud", "--primary", "5"}, Stream::err,
         "tarvo-cli: set-baud needs RATE (300 600 1200 2400 4800 9600 19200 38400)", 2},
        {"tarvo-cli", {"read", "--primary", "251"}, Stream::err,
         "tarvo-cli: --primary takes a primary address from 0 to 250, not \"251\"", 2},
        {"tarvo-cli", {"read", "--primary", "5", "21040117-PLM-30-0"}, Stream::err,
         "tarvo-cli: give the device once: " + kDeviceForms, 2},
        {"tarvo-cli", {"read", "garbage"}, Stream::err, "tarvo-cli: \"garbage\" does not name one device: " + kDeviceForms, 2},
        // Bus options before the command, the device in every form: the line is what fails.
        {"tarvo-cli", {"--device", "/nonexistent/tarvo-bus", "--timing", "FAST", "hallo"}, Stream::err,
         "tarvo-cli: cannot open /nonexistent/tarvo-bus: No such file or directory", 1},
        {"tarvo-cli", {"--device=/nonexistent/tarvo-bus", "--debug", "read", "4571230938461404"}, Stream::err,
         "serial: /nonexistent/tarvo-bus: open: No such file or directory", 1},
        {"tarvo-cli", {"set-sensor", "--primary", "5", "3", "--device", "/nonexistent/tarvo-bus"}, Stream::err,
         "tarvo-cli: cannot open /nonexistent/tarvo-bus: No such file or directory", 1},
        {"tarvo-cli", {"set-offset", "21040117-plm-30-0", "1.5", "--device", "/nonexistent/tarvo-bus"}, Stream::err,
         "tarvo-cli: cannot open /nonexistent/tarvo-bus: No such file or directory", 1},
        {"tarvo-cli", {"send", "--primary", "5", "--ci", "51", "--records", "04 6D", "--device", "/nonexistent/tarvo-bus"},
         Stream::err, "tarvo-cli: nothing sent: record at data byte 1 (DIF 04): its data field runs past the end of the records", 2},
        {"tarvo-cli", {"send", "--primary", "255", "--ci", "50"}, Stream::err,
         "tarvo-cli: 255 is the broadcast address, which every device obeys and none answers: give --broadcast to send to every device on the bus", 2},
        {"tarvo-cli", {"send", "--primary", "5"}, Stream::err, "tarvo-cli: send needs --ci (the CI field in hex: 50, 51 or 55)", 2},
        {"tarvo-cli", {"reset", "--primary", "5", "--subcode", "1234"}, Stream::err,
         "tarvo-cli: --subcode takes one byte in hex, such as 50, not \"1234\"", 2},
        {"tarvo-cli", {"read", "--primary", "5", "--subcode", "10"}, Stream::err, "tarvo-cli: --subcode goes with --reset", 2},
        {"tarvo-cli", {"read", "--primary", "5", "--dry-run"}, Stream::err,
         "tarvo-cli: --dry-run goes with --reset: a readout alone writes nothing", 2},
        {"tarvo-cli", {"read", "--primary", "5", "--reset", "--subcode", "50", "--dry-run"}, Stream::out,
         "dry run, nothing sent: application reset (sub-code 50) to primary address 5", 0},
        {"tarvo-cli", {"set-time", "--primary", "5", "--zone", "Mars"}, Stream::err,
         "tarvo-cli: --zone takes local (the machine's zone, the default), UTC, or the meter's fixed offset from UTC such as +01:00, not \"Mars\"", 2},
        {"tarvo-cli", {"set-time", "--primary", "5", "--time", "2027-01-02T10:00", "--dry-run"}, Stream::out,
         "dry run, nothing sent: date and time 2027-01-02 10:00 to primary address 5", 0},
        {"tarvo-cli", {"check"}, Stream::err, "tarvo-cli: check needs --expect (the inventory the bus should match)", 2},
        {"tarvo-cli", {"check", "--expect", "no-such-inventory.json"}, Stream::err,
         "tarvo-cli: no-such-inventory.json: cannot be read: No such file or directory", 2, false},
        {"tarvo-cli", {"read-bus", "--inventory", "no-such-inventory.json"}, Stream::err,
         "tarvo-cli: no-such-inventory.json: cannot be read: No such file or directory", 2, false},
        {"tarvo-cli", {"survey", "--out", "/dev/null"}, Stream::err,
         "tarvo-cli: /dev/null is a device, not a file: name a file for the inventory; nothing was sent", 2, false},
        {"tarvo-cli", {"survey", "--rates", "2400,2401"}, Stream::err,
         "tarvo-cli: --rates takes rates such as 2400,9600 (300 600 1200 2400 4800 9600 19200 38400) or all, not "
         "\"2400,2401\"", 2},
        {"tarvo-cli", {"set-baud", "--all", "21040117-PLM-30-0", "9600"}, Stream::err,
         "tarvo-cli: --all: give the rate alone, no device: set-baud --all RATE", 2},
        {"tarvo-cli", {"set-baud", "--all", "9601"}, Stream::err,
         "tarvo-cli: the rate must be one of 300, 600, 1200, 2400, 4800, 9600, 19200, 38400 bit/s, not \"9601\"", 2},
        {"tarvo-sim", {"--version"}, Stream::out, version_of("tarvo-sim"), 0},
        {"tarvo-sim", {"--bogus"}, Stream::err, "tarvo-sim: The following argument was not expected: --bogus", 2},
#ifdef TARVO_HAS_WINDOW_PROGRAM
        {"tarvostudio", {"--version"}, Stream::out, version_of("tarvostudio"), 0},
        {"tarvostudio", {"--help"}, Stream::out, "Usage: tarvostudio [--help] [--version] [Qt options]", 0},
        {"tarvostudio", {"-h"}, Stream::out, "Usage: tarvostudio [--help] [--version] [Qt options]", 0},
        {"tarvostudio", {"--bogus"}, Stream::err, "tarvostudio: unknown option '--bogus'", 2},
        {"tarvostudio", {"Tarvo.ini"}, Stream::err, "tarvostudio: unexpected argument 'Tarvo.ini'", 2},
        {"tarvostudio", {"-style"}, Stream::err, "tarvostudio: option '-style' needs a value", 2},
#endif
    };
    return c;
}

std::string shown(const CommandLine& c) {
    std::string line = c.program;
    for (const std::string& a : c.args) line += " " + a;
    return line;
}

// No display: help and version must not need one, and nothing may open a window.
const std::vector<std::string> kNoDisplay = {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"};

TEST(CommandLines, FirstLineAndExitStatus) {
    for (const CommandLine& c : cases()) {
        SCOPED_TRACE(shown(c));
        std::vector<std::string> args{built_program(c.program)};
        args.insert(args.end(), c.args.begin(), c.args.end());
        ProgramRun run = run_program("/tmp", args, kNoDisplay);
        EXPECT_EQ(run.status, c.status) << run.err;
        EXPECT_EQ(c.stream == Stream::out ? run.first_out_line() : run.first_err_line(), c.first_line);
        if (c.status != 0) {
            EXPECT_EQ(run.out, "") << "a usage error prints nothing on standard output";
            // Inside a command, the last line points to the command's help.
            if (c.status == 2 && c.args.size() > 1 && c.args[0][0] != '-' && c.args[0] != "help" &&
                std::string(c.program) == "tarvo-cli") {
                EXPECT_EQ(run.err.ends_with("\ntarvo-cli: see 'tarvo-cli " + c.args[0] + " --help'\n"), c.points_to_help)
                    << run.err;
            }
        }
    }
}

// The commands as --help lists them, in its order.
std::string help_commands() {
    ProgramRun help = run_program("/tmp", {built_program("tarvo-cli"), "--help"});
    std::string names;
    std::size_t at = help.out.find("\nCommands:\n");
    std::istringstream lines(at == std::string::npos ? "" : help.out.substr(at + 11));
    for (std::string line; std::getline(lines, line) && line.rfind("  ", 0) == 0;) {
        std::istringstream words(line);
        std::string name;
        words >> name;
        names += (names.empty() ? "" : " ") + name;
    }
    return names;
}

TEST(CommandLines, ErrorsOutsideACommandListTheCommands) {
    std::string commands = help_commands();
    ASSERT_NE(commands.find("hallo search"), std::string::npos) << commands;
    for (const char* arg : {"bogus", "--bogus", ""}) {
        std::vector<std::string> args{built_program("tarvo-cli")};
        if (*arg) args.push_back(arg);
        ProgramRun run = run_program("/tmp", args, kNoDisplay);
        EXPECT_NE(run.err.find("\nCommands: " + commands + "\n"), std::string::npos) << run.err;
    }
}

// --log appends the debug lines of every run to the file; a log that cannot be written stops
// the command before it opens anything.
TEST(CommandLines, LogAppendsTheDebugLines) {
    char folder[] = "/tmp/tarvo-log-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    std::string log = std::string(folder) + "/tarvo.log";
    std::vector<std::string> args{built_program("tarvo-cli"), "hallo", "--device", "/nonexistent/tarvo-port", "--log", log};
    for (int run = 0; run < 2; ++run) EXPECT_EQ(run_program(folder, args, kNoDisplay).status, 1);
    std::ifstream in(log);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "serial: /nonexistent/tarvo-port: open: No such file or directory\n"
                    "serial: /nonexistent/tarvo-port: open: No such file or directory\n");

    args.back() = std::string(folder) + "/missing/tarvo.log";
    ProgramRun refused = run_program(folder, args, kNoDisplay);
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.first_err_line(), "tarvo-cli: cannot write the log " + args.back() + ": No such file or directory");
    std::filesystem::remove_all(folder);
}

// What a command prints must reach its reader: output lost to a full disk fails the run.
TEST(CommandLines, OutputThatCannotBeWrittenFailsTheRun) {
#ifdef _WIN32
    GTEST_SKIP() << "no /dev/full";
#endif
    if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    for (const char* command : {"ports", "help"}) {
        SCOPED_TRACE(command);
        ProgramRun run = run_program("/tmp", {"/bin/sh", "-c", built_program("tarvo-cli") + " " + command + " >/dev/full"},
                                     kNoDisplay);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.first_err_line().rfind("tarvo-cli: the output could not be written", 0), 0u) << run.first_err_line();
        EXPECT_NE(run.first_err_line().find(": what was printed is lost"), std::string::npos);
    }
}

// Usage lines name the program by its file name, however it was started.
TEST(CommandLines, UsageLinesNameTheFileNotThePath) {
    struct Help {
        const char* program;
        std::vector<std::string> args;
        std::string usage;
    };
    const Help helps[] = {
        {"tarvo-cli", {"--help"}, "Usage: tarvo-cli [OPTIONS] COMMAND"},
        {"tarvo-cli", {"read", "--help"}, "Usage: tarvo-cli read [OPTIONS] [SECONDARY]"},
        {"tarvo-sim", {"--help"}, "Usage: tarvo-sim [OPTIONS]"},
    };
    for (const Help& h : helps) {
        SCOPED_TRACE(h.program);
        std::vector<std::string> args{built_program(h.program)};
        args.insert(args.end(), h.args.begin(), h.args.end());
        ProgramRun run = run_program("/tmp", args, kNoDisplay);
        EXPECT_EQ(run.status, 0);
        EXPECT_NE(run.out.find("\n" + h.usage + "\n"), std::string::npos) << run.out;
    }
}

// Without a display the window program cannot start: scripts/run says so before it builds
// anything (a cmake first in PATH would leave its mark).
TEST(CommandLines, RunWithoutADisplayStopsBeforeBuilding) {
    char folder[] = "/tmp/tarvo-run-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string marker = std::string(folder) + "/built";
    std::ofstream(std::string(folder) + "/cmake") << "#!/bin/sh\ntouch " << marker << "\n";
    std::filesystem::permissions(std::string(folder) + "/cmake", std::filesystem::perms::owner_all);
    const std::string path = std::string("PATH=") + folder + ":" + std::getenv("PATH");
    std::vector<std::string> env = kNoDisplay;
    env.push_back(path);
    ProgramRun run = run_program(folder, {std::string(TARVO_SOURCE_DIR) + "/scripts/run", "--demo"}, env);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.first_err_line().rfind("run: no display", 0), 0u) << run.err;
    EXPECT_FALSE(std::filesystem::exists(marker));
    std::filesystem::remove_all(folder);
}

}  // namespace
