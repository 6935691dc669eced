// Quitting while a command runs ends the process at once, without closing the port under
// the worker. Each run is a child process (this program again, see main.cpp).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "quit_child.h"
#include "serial/serial_port.h"
#include "ui/main_window.h"
#include "ui/resource_ids.h"
#include "ui/ui_state.h"
#include "ui/worker.h"
#include "ui_fixture.h"

// Holds both sides of the test. The parent starts its own executable once per route, with the
// route and a marker path in the environment, and waits up to 20 seconds. The child swaps in a
// line and a runner that write marks, launches a command and quits. The parent then compares exit
// status and marks: 0 and a lone "running" mean the process ended inside the quit.
extern char** environ;

namespace {

const char* g_marker = nullptr;

void mark(const char* what) {
    std::ofstream out(g_marker, std::ios::app);
    out << what << "\n";
}

void run_until_killed(CommandBlock&) {
    mark("running");
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
}

int line_write(void*, const uint8_t*, int count) { return count; }
int line_read(void*, uint8_t*, int) { return 0; }
void line_close(void*) { mark("closed"); }
const SerialLineOps kLine = {line_write, line_read, line_close};

void ignore_box(void*, std::string_view, std::string_view) {}

std::string read_file(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class QuitTest : public UiTest {};

TEST_F(QuitTest, WhileACommandRunsEndsAtOnceWithoutClosingThePort) {
    for (const char* route : {"menu", "close box"}) {
        SCOPED_TRACE(route);
        std::string marker = dir_ + "/marker-" + route;
        // These entries go in front of the inherited ones because getenv takes the first match, so
        // TARVO_DEBUG=0 wins over a value already set.
        std::vector<std::string> env_text = {std::string(kQuitChildVariable) + "=" + route,
                                             "TARVO_QUIT_MARKER=" + marker, "TARVO_DEBUG=0"};
        std::vector<char*> env;
        // The pointers lead into the strings of env_text, which must stay unchanged until the
        // spawn is done.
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
        // With WNOHANG, waitpid gives 0 while the child still runs, so the loop ends on an exit,
        // an error or the deadline.
        while ((done = waitpid(child, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (done == 0) {
            kill(child, SIGKILL);
            // Collects the killed child before FAIL leaves the test, so no zombie stays behind.
            waitpid(child, &status, 0);
            FAIL() << "the program did not end";
        }
        ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
        EXPECT_EQ(WEXITSTATUS(status), 0);
        EXPECT_EQ(read_file(marker), "running\n");
    }
}

}  // namespace

int run_quit_child(const char* route) {
    g_marker = std::getenv("TARVO_QUIT_MARKER");
    if (!g_marker) return 4;
    // mkdtemp writes the final name over the X's, so this has to be a writable array.
    char folder[] = "/tmp/tarvo-quit-XXXXXX";
    if (!mkdtemp(folder) || chdir(folder) != 0) return 4;
    toolkit::set_message_box_observer(ignore_box, nullptr);
    if (!start_user_interface()) return 4;
    UiState& ui = ui_state();
    if (ui.open_port) serial_close(ui.open_port);
    ui.open_port = serial_attach(&kLine, nullptr);
    set_command_runner(run_until_killed);
    launch_connection_test();
    // Quitting before the first mark would test an idle program, so events are processed until the
    // runner has written it.
    for (int i = 0; i < 500 && read_file(g_marker).empty(); ++i) toolkit::process_events(10);
    if (std::string(route) == "menu") {
        toolkit::choose_menu(ui.main_window, kCmdQuit);
    } else {
        toolkit::request_close(ui.main_window);
    }
    toolkit::process_events(100);
    mark("returned");
    return 3;
}
