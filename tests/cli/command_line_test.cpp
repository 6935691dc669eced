// The command line as typed, made into what the parser takes: bus options before the command,
// help, and a near command for a mistyped one.
#include <gtest/gtest.h>

#include "cli/command_line.h"

namespace {

void add_commands(CLI::App& app) {
    for (const char* name : {"decode", "hallo", "search", "scan-primary", "read", "set-baud"}) app.add_subcommand(name);
}

TEST(CliCommandLine, BusOptionsBeforeTheCommandFollowIt) {
    struct Case {
        std::vector<std::string> given;
        std::vector<std::string> arranged;  // empty: refused
        std::string error;
    };
    const Case cases[] = {
        {{"--device", "./bus", "hallo"}, {"hallo", "--device", "./bus"}, ""},
        {{"--device=./bus", "--debug", "--raw", "search", "--json-lines"},
         {"search", "--device=./bus", "--debug", "--raw", "--json-lines"}, ""},
        {{"--timing", "fast", "--retries", "2", "read", "x"}, {"read", "--timing", "fast", "--retries", "2", "x"}, ""},
        {{"hallo", "--device", "./bus"}, {"hallo", "--device", "./bus"}, ""},
        {{"help"}, {"--help"}, ""},
        {{"help", "read"}, {"read", "--help"}, ""},
        {{"--debug", "help", "search"}, {"search", "--help"}, ""},
        {{"--version"}, {"--version"}, ""},
        {{}, {}, ""},
        {{"--json", "read"}, {}, "unknown option '--json'"},
        {{"-x", "read"}, {}, "unknown option '-x'"},
        {{"--port"}, {}, "--port needs a value"},
        {{"--port", "3"}, {}, "a command is required"},
        {{"serach"}, {}, "unknown command 'serach' (did you mean 'search'?)"},
        {{"help", "haloo"}, {}, "unknown command 'haloo' (did you mean 'hallo'?)"},
        {{"help", "read", "more"}, {}, "unexpected argument 'more'"},
        {{"frobnicate"}, {}, "unknown command 'frobnicate'"},
    };
    CLI::App app;
    add_commands(app);
    for (const Case& c : cases) {
        std::string shown;
        for (const std::string& a : c.given) shown += a + " ";
        SCOPED_TRACE(shown);
        CommandLine line = arrange_command_line(app, c.given);
        EXPECT_EQ(line.error, c.error);
        if (c.error.empty()) {
            EXPECT_EQ(line.args, c.arranged);
        }
    }
}

TEST(CliCommandLine, TheNearestCommandIsOneOrTwoEditsAway) {
    CLI::App app;
    add_commands(app);
    EXPECT_EQ(nearest_command(app, "raed"), "read");
    EXPECT_EQ(nearest_command(app, "hello"), "hallo");
    EXPECT_EQ(nearest_command(app, "scan-primry"), "scan-primary");
    EXPECT_EQ(nearest_command(app, "setbaud"), "set-baud");
    EXPECT_EQ(nearest_command(app, "x"), "");
    EXPECT_EQ(nearest_command(app, "status"), "");
}

}  // namespace
