// tarvo-reader as the service manager starts it: its unit, and a config refused before it
// opens any line.
#include <gtest/gtest.h>

#include <fstream>

#include "program_run.h"
#include "test_support.h"

#ifdef TARVO_HAS_READER
namespace {

TEST(ReaderProgram, TheUnitPassesSystemdAnalyzeVerify) {
    // The copy of the unit that names the built program; man pages are not installed here.
    ProgramRun run = run_program("/tmp", {"/bin/sh", "-c",
                                          "command -v systemd-analyze >/dev/null || exit 77; "
                                          "exec systemd-analyze verify --man=no " TARVO_BINARY_DIR
                                          "/systemd-test/tarvo-reader.service"});
    if (run.status == 77) GTEST_SKIP() << "systemd-analyze is not installed";
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(run.err, "");
}

TEST(ReaderProgram, ARefusedConfigEndsWithStatusTwoAndTheLineAndKeyAtErrorPriority) {
    const std::string dir = make_scratch_dir("reader-program");
    std::ofstream(dir + "/reader.ini") << "[store]\nsqlite = r.db\n[bus a]\ndevice = /dev/null\nevery = soon\n";
    ProgramRun run = run_program(dir, {built_program("tarvo-reader"), "--config", "reader.ini"});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, "<3>reader.ini line 5, key every: must be a duration of 1s to 7d such as 90s, 15m, 1h30m, "
                       "not \"soon\"\n");
    std::ifstream database(dir + "/r.db");
    EXPECT_FALSE(database.good()) << "nothing is made before the config is whole";
}

}  // namespace
#endif
