// The manual pages and the shell completion say what the programs' --help says: every
// command and every option of it.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "program_run.h"

namespace {

std::string file_text(const std::string& path) {
    std::ifstream in(path);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_FALSE(text.empty()) << path;
    return text;
}

// The page as it reads: troff's "\-" is a plain hyphen.
std::string manual(const char* name) {
    std::string text = file_text(std::string(TARVO_SOURCE_DIR) + "/data/man/" + name + ".1");
    return std::regex_replace(text, std::regex(R"(\\-)"), "-");
}

std::string help_of(const std::string& program, const std::vector<std::string>& args) {
    std::vector<std::string> argv{built_program(program.c_str())};
    argv.insert(argv.end(), args.begin(), args.end());
    ProgramRun run = run_program("/tmp", argv, {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"});
    EXPECT_EQ(run.status, 0) << program;
    return run.out;
}

// The long options the help lists at the start of its lines ("  --port INT ...").
std::set<std::string> options_in(const std::string& help) {
    std::set<std::string> options;
    std::regex option(R"(^\s+(?:-\w,\s*)?(--[a-z0-9][a-z0-9-]*))");
    std::istringstream lines(help);
    for (std::string line; std::getline(lines, line);) {
        std::smatch m;
        if (std::regex_search(line, m, option)) options.insert(m[1]);
    }
    return options;
}

std::vector<std::string> commands_in(const std::string& help) {
    std::vector<std::string> commands;
    std::size_t at = help.find("\nCommands:\n");
    std::istringstream lines(at == std::string::npos ? "" : help.substr(at + 11));
    for (std::string line; std::getline(lines, line) && line.rfind("  ", 0) == 0;) {
        std::istringstream words(line);
        std::string name;
        words >> name;
        commands.push_back(name);
    }
    return commands;
}

bool names(const std::string& text, const std::string& word) {
    return std::regex_search(text, std::regex("(^|[^a-z0-9-])" + word + "($|[^a-z0-9-])"));
}

TEST(Manual, EveryCommandAndOptionOfTarvoCliIsInItsPageAndItsCompletion) {
    const std::string page = manual("tarvo-cli");
    const std::string completion =
        file_text(std::string(TARVO_SOURCE_DIR) + "/data/bash-completion/tarvo-cli");
    const std::string top = help_of("tarvo-cli", {"--help"});
    std::vector<std::string> commands = commands_in(top);
    ASSERT_GE(commands.size(), 8u) << top;
    std::set<std::string> options = options_in(top);
    for (const std::string& command : commands) {
        EXPECT_TRUE(names(page, command)) << "tarvo-cli(1) does not name the command " << command;
        EXPECT_TRUE(names(completion, command)) << "the completion does not offer the command " << command;
        for (const std::string& option : options_in(help_of("tarvo-cli", {command, "--help"}))) {
            EXPECT_TRUE(names(page, option)) << "tarvo-cli(1) does not name " << option << " of " << command;
            EXPECT_TRUE(names(completion, option)) << "the completion does not offer " << option << " of " << command;
        }
    }
    for (const std::string& option : options) EXPECT_TRUE(names(page, option)) << option;
}

TEST(Manual, EveryOptionOfTheOtherProgramsIsInTheirPages) {
    std::vector<std::string> programs = {"tarvo-sim"};
#ifdef TARVO_HAS_READER
    programs.push_back("tarvo-reader");
#endif
#ifdef TARVO_HAS_WINDOW_PROGRAM
    programs.push_back("tarvostudio");
#endif
    for (const std::string& program : programs) {
        const std::string page = manual(program.c_str());
        std::set<std::string> options = options_in(help_of(program, {"--help"}));
        EXPECT_GE(options.size(), 2u) << program;
        for (const std::string& option : options) {
            EXPECT_TRUE(names(page, option)) << program << "(1) does not name " << option;
        }
    }
}

}  // namespace

namespace {

// Every field the demo's device file uses is described in the page, which is where an
// installed tarvo-sim's help points; the help itself points into no source tree.
TEST(Manual, TheSimulatorsPageDescribesTheDeviceFile) {
    const std::string page = manual("tarvo-sim");
    const std::string demo = help_of("tarvo-sim", {"--print-demo"});
    std::regex key(R"re("([a-z_]+)"\s*:)re");
    std::set<std::string> keys;
    for (auto it = std::sregex_iterator(demo.begin(), demo.end(), key); it != std::sregex_iterator(); ++it) {
        keys.insert((*it)[1]);
    }
    EXPECT_GE(keys.size(), 10u) << demo;
    for (const std::string& k : keys) EXPECT_TRUE(names(page, k)) << "tarvo-sim(1) does not describe " << k;
    for (const char* program : {"tarvo-sim", "tarvo-cli"}) {
        const std::string help = help_of(program, {"--help"});
        EXPECT_EQ(help.find("src/"), std::string::npos) << help;
    }
}

}  // namespace
