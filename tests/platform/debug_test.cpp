// The debug channel: captured lines as written, silencing, and the file writer (in a child
// process, so that this process keeps its own channel).
#include <gtest/gtest.h>
#include <stdlib.h>
#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/debug.h"

namespace {

// Switches the channel on before it takes the sink, so an earlier test or the environment cannot
// leave it silent. The sink holds the address of this object, which must not move, and is cleared
// at the end.
struct Capture {
    std::vector<std::string> lines;
    Capture() {
        debug_set_enabled(true);
        debug_set_sink([](void* c, const char* line) { static_cast<Capture*>(c)->lines.emplace_back(line); },
                       this);
    }
    ~Capture() { debug_set_sink(nullptr, nullptr); }
};

TEST(DebugChannel, ASinkSeesEveryLineExactly) {
    Capture capture;
    debug_line("RX: ANSWER DATA");
    debug_format("timeout = %d ms\n", 23);
    // Neither call adds a line feed while a sink is set.
    debug_format("%02X %02x ", 0xAB, 0xCD);
    const std::vector<std::string> expected = {"RX: ANSWER DATA", "timeout = 23 ms\n", "AB cd "};
    EXPECT_EQ(capture.lines, expected);
}

TEST(DebugChannel, DisabledChannelWritesNothing) {
    Capture capture;
    debug_set_enabled(false);
    debug_line("hidden");
    debug_format("%s", "hidden");
    // The destructor of Capture does not restore this flag, so the test switches it back itself.
    debug_set_enabled(true);
    debug_line("shown");
    EXPECT_EQ(capture.lines, std::vector<std::string>{"shown"});
}

#ifndef _WIN32
// Runs `body` in a child with the given environment (nullptr unsets); true when it exited with 0.
bool in_child(const std::vector<std::pair<const char*, const char*>>& env, const std::function<void()>& body) {
    // Failed expectations inside the body stay in the child; the parent sees only the exit status.
    // The environment is set before debug_configure_from_env, which reads it, and the sink is
    // cleared so that lines go to the file. _exit skips the usual clean-up at exit, hence the
    // explicit flush before it.
    pid_t pid = ::fork();
    if (pid == 0) {
        for (const auto& [name, value] : env) value ? ::setenv(name, value, 1) : ::unsetenv(name);
        debug_set_sink(nullptr, nullptr);
        debug_set_enabled(true);
        debug_configure_from_env();
        body();
        debug_flush();
        ::_exit(0);
    }
    int status = 0;
    // A failed fork, a signal or a nonzero status all give false.
    return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

#endif

TEST(DebugChannel, TheFileWriterAppendsUtf8LinesEachEndedOnce) {
#ifdef _WIN32
    GTEST_SKIP() << "the writer runs in a forked child: POSIX only";
#else
    std::string pattern = (std::filesystem::temp_directory_path() / "tarvo-debug-XXXXXX").string();
    // mkdtemp writes the real name over the X characters, so pattern is the directory from here
    // on.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const std::string path = pattern + "/debug.log";
    // The temporary stream closes at the end of the statement, before the child opens the file.
    std::ofstream(path) << "earlier\n";

    ASSERT_TRUE(in_child({{"TARVO_DEBUG", "1"}, {"TARVO_DEBUG_FILE", path.c_str()}}, [] {
        // The literal is split because C is a hex digit and would be read as part of the escape.
        debug_line("22.5 \xB0" "C");  // Windows-1252 degree sign
        debug_line("two\nlines\n");
    }));
    // The variable is unset here: a file name alone is enough to write, and only "0" silences.
    ASSERT_TRUE(in_child({{"TARVO_DEBUG", nullptr}, {"TARVO_DEBUG_FILE", path.c_str()}},
                         [] { debug_format("n = %d", 2); }));
    // Silenced: nothing reaches the file either.
    ASSERT_TRUE(in_child({{"TARVO_DEBUG", "0"}, {"TARVO_DEBUG_FILE", path.c_str()}},
                         [] { debug_line("silenced"); }));

    // B0 became C2 B0, and the line that already ended in a line feed got no second one.
    EXPECT_EQ(read_all(path), "earlier\n22.5 \xC2\xB0" "C\ntwo\nlines\nn = 2\n");
    std::filesystem::remove_all(pattern);
#endif
}

}  // namespace
