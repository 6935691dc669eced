// The database of readings where POSIX is needed: another user's rights, the file size limit,
// and a kill of the writing process.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <functional>

#include "store_fixture.h"

namespace {

using namespace store_fixture;

// Runs fn in a forked child and carries its string back through a pipe. Memory is not shared after
// the fork, so whatever fn changes is lost to the parent: everything a test wants to know must be
// in the returned text.
std::string as_unprivileged(const std::function<std::string()>& fn) {
    int pipe_ends[2];
    if (pipe(pipe_ends) != 0) return "no pipe";
    const pid_t child = fork();
    if (child == 0) {
        close(pipe_ends[0]);
        // The group goes first, because once setuid has given up root, setgid would be refused. A
        // test run that isn't root skips both and keeps its own user.
        if (getuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(3);
        const std::string result = fn();
        if (write(pipe_ends[1], result.data(), result.size()) < 0) _exit(4);
        // _exit skips the exit handlers and the stdio buffers inherited from the test process, so
        // its pending output is not printed twice.
        _exit(0);
    }
    // The parent's own write end has to go, or the read loop below would never see the end of the
    // pipe.
    close(pipe_ends[1]);
    std::string result;
    char chunk[256];
    // Reading to the end comes before waitpid: a child whose result overfills the pipe would block
    // in write and never exit.
    for (ssize_t n; (n = read(pipe_ends[0], chunk, sizeof chunk)) > 0;) result.append(chunk, static_cast<std::size_t>(n));
    close(pipe_ends[0]);
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? result : "the child failed";
}

// history reads a database it cannot write, and leaves nothing beside a file it only reads.
TEST(ReadingStoreTest, ADatabaseIsReadWhereverItCanBeReadAndLeftAsItWas) {
    struct Case {
        const char* name;
        mode_t folder, file;
    };
    // A folder of 0555 lets the reader make no file beside the database, so these rows also cover
    // a reader that cannot create SQLite's -wal and -shm files.
    const Case cases[] = {
        {"writable", 0777, 0666},
        {"a read-only file", 0777, 0444},
        {"a read-only folder", 0555, 0444},
        {"a read-only folder, the file writable", 0555, 0666},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string dir = make_scratch_dir("store");
        const std::string path = dir + "/readings.db";
        std::string error;
        ReadingStore* store = store_open_for_writing(path.c_str(), error);
        ASSERT_NE(store, nullptr) << error;
        int64_t pass = 0;
        ASSERT_TRUE(store_begin_pass(*store, "2026-01-02T03:04:00Z", "sim", pass, error)) << error;
        auto result = heat_meter_readout();
        ASSERT_TRUE(store_add_readout(*store, readout_in(pass), result.get(), error)) << error;
        // Closing the last connection folds the log back into the database and removes it, so the
        // bytes compared later are the whole content.
        store_close(store);
        ASSERT_FALSE(exists(path + "-wal"));
        ASSERT_EQ(chmod(path.c_str(), c.file), 0);
        ASSERT_EQ(chmod(dir.c_str(), c.folder), 0);
        const std::string before = file_bytes(path);
        // Three kinds of text can come back: "refused: ..." with the reason, "N rows", or the
        // helper's "the child failed". Only the second, with N above 0, passes.
        const std::string read = as_unprivileged([&] {
            std::string why;
            ReadingStore* reader = store_open_for_reading(path.c_str(), why);
            if (!reader) return "refused: " + why;
            int rows = 0;
            store_history(*reader, HistoryQuery{}, [](void* n, const HistoryRow&) { ++*static_cast<int*>(n); }, &rows,
                          why);
            store_close(reader);
            return std::to_string(rows) + " rows";
        });
        chmod(dir.c_str(), 0700);
        EXPECT_NE(read.find(" rows"), std::string::npos) << read;
        EXPECT_NE(read, "0 rows");
        EXPECT_EQ(file_bytes(path), before);
        EXPECT_FALSE(exists(path + "-wal"));
        EXPECT_FALSE(exists(path + "-shm"));
    }
}

// A write past the process's file size limit ends with that reason, not a kill by SIGXFSZ.
TEST(ReadingStoreTest, TheFileSizeLimitIsNamed) {
    const std::string dir = make_scratch_dir("store");
    ASSERT_EQ(chmod(dir.c_str(), 0777), 0);
    const std::string path = dir + "/limited.db";
    const std::string said = as_unprivileged([&] {
        // Ignored, the signal no longer ends the process and the write fails with EFBIG instead,
        // an error the store can report.
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{64 * 1024, 64 * 1024};
        // 64 * 1024 is 65536 bytes for each file the child writes. The limit is set in the child,
        // so the test process keeps its own.
        setrlimit(RLIMIT_FSIZE, &limit);
        std::string error;
        ReadingStore* store = store_open_for_writing(path.c_str(), error);
        int64_t pass = 0;
        auto result = heat_meter_readout();
        if (store && store_begin_pass(*store, "2026-01-02T03:04:00Z", "sim", pass, error)) {
            // The first refused readout ends the loop and leaves its reason in error; 100000 only
            // bounds the loop should no write fail.
            for (int i = 0; i < 100000 && store_add_readout(*store, readout_in(pass), result.get(), error); ++i) {
            }
        }
        store_close(store);
        return error;
    });
    EXPECT_EQ(said, "the file is too large for this process's limit");
}

TEST(ReadingStoreTest, AKillLeavesWholeReadoutsOnly) {
    const std::string path = make_scratch_dir("store") + "/killed.db";
    auto result = heat_meter_readout();
    std::string error;
    int64_t records_per_readout = 0;
    {
        // The file and its tables exist before the parent starts counting, and the store is closed
        // before the fork because an SQLite connection must not be carried into a child.
        ReadingStore* store = store_open_for_writing(path.c_str(), error);
        ASSERT_NE(store, nullptr) << error;
        store_close(store);
    }
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ReadingStore* store = store_open_for_writing(path.c_str(), error);
        int64_t pass = 0;
        if (!store || !store_begin_pass(*store, "2026-01-02T03:04:00Z", "sim", pass, error)) _exit(1);
        for (;;) {
            if (!store_add_readout(*store, readout_in(pass), result.get(), error)) _exit(1);
        }
    }
    // Waits for 20 readouts, with at most 200 sleeps of 10 ms, about 2 seconds, so that the kill
    // lands on a writer in full run.
    for (int waited = 0; waited < 200 && sqlite_count(path, "SELECT count(*) FROM readouts") < 20; ++waited) usleep(10000);
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    // A writer that had already left through _exit(1) still reports that exit here, even though
    // the kill was sent.
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer ended on its own";

    const int64_t readouts = sqlite_count(path, "SELECT count(*) FROM readouts");
    records_per_readout = sqlite_count(path, "SELECT count(*) FROM records WHERE readout = 1");
    EXPECT_GE(readouts, 20);
    EXPECT_GT(records_per_readout, 5);
    // Each readout stores the same telegram, so readout 1 gives the measure: 25 readouts of 10
    // records would need 250. The total alone could hide one short and one overlong readout, hence
    // the comparison readout by readout that follows.
    EXPECT_EQ(sqlite_count(path, "SELECT count(*) FROM records"), readouts * records_per_readout);
    EXPECT_EQ(sqlite_count(path, "SELECT count(*) FROM readouts o WHERE (SELECT count(*) FROM records r WHERE r.readout = o.id) "
                          "<> (SELECT count(*) FROM records r WHERE r.readout = 1)"),
              0);
}

}  // namespace
