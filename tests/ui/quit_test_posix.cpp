// Quitting while a command runs ends the process at once, without closing the port under
// the worker. Each run is a child process (this program again, see main.cpp).
#include <chrono>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

#include "quit_child.h"
#include "ui_fixture.h"

// Starts this executable again for each way to quit and judges the child from outside, by its exit
// status and its marker file. Route and marker path travel in the environment, and each route has
// its own marker, so the marks of one run cannot pass for the other's. A child that outlives the
// 20 seconds is killed and collected before the test fails.
extern char** environ;

namespace {

class QuitTest : public UiTest {};

TEST_F(QuitTest, WhileACommandRunsEndsAtOnceWithoutClosingThePort) {
    for (const char* route : {"menu", "close box"}) {
        SCOPED_TRACE(route);
        std::string marker = dir_ + "/marker-" + route;
        std::vector<std::string> env_text = {std::string(kQuitChildVariable) + "=" + route,
                                             "TARVO_QUIT_MARKER=" + marker, "TARVO_DEBUG=0"};
        std::vector<char*> env;
        for (std::string& e : env_text) env.push_back(e.data());
        for (char** e = environ; *e; ++e) env.push_back(*e);
        env.push_back(nullptr);
        char self[] = "/proc/self/exe";
        char* argv[] = {self, nullptr};
        pid_t child = 0;
        ASSERT_EQ(posix_spawn(&child, "/proc/self/exe", nullptr, nullptr, argv, env.data()), 0);

        int status = 0;
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        pid_t done = 0;
        while ((done = waitpid(child, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (done == 0) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            FAIL() << "the program did not end";
        }
        // Checked first, since WEXITSTATUS has a meaning only for a normal exit; a crash reports
        // its signal instead.
        ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
        EXPECT_EQ(WEXITSTATUS(status), 0);
        // Compares the whole file, so a later "closed" or "returned" fails as surely as a missing
        // "running".
        EXPECT_EQ(read_quit_marker(marker), "running\n");
    }
}

}  // namespace
