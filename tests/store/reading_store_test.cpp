// The database of readings: files it must leave alone, WAL mode, and readouts that a kill
// leaves whole or absent.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>

#include "store/reading_store.h"
#include "sqlite_count.h"
#include "test_support.h"

namespace {

std::string file_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The heat meter of tests/data as the only telegram of a readout.
std::unique_ptr<ReadoutResult> heat_meter_readout() {
    std::ifstream in(std::string(TARVO_SOURCE_DIR) + "/tests/data/heat_meter.hex");
    std::string text;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("#", 0) == 0) continue;
        text += line.substr(0, line.find('#')) + " ";
    }
    const Bytes telegram = hex(text);
    auto result = std::make_unique<ReadoutResult>();
    result->telegram_count = 1;
    result->telegrams[0].length = static_cast<int32_t>(telegram.size());
    std::copy(telegram.begin(), telegram.end(), result->telegrams[0].bytes);
    return result;
}

void sql(const std::string& path, const char* statements) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, statements, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
}

StoredReadout readout_in(int64_t pass) {
    StoredReadout r;
    r.pass = pass;
    r.secondary = "12345678-TAR-1-4";
    r.primary = 5;
    r.baud = 2400;
    r.read_at = "2026-01-02T03:04:05Z";
    r.outcome = "ok";
    return r;
}

TEST(ReadingStoreTest, FilesOfAnotherKindAreRefusedAndLeftAsTheyAre) {
    struct Case {
        const char* name;
        const char* make;  // SQL that makes the file, or nullptr for a text file
        const char* error;
    };
    const Case cases[] = {
        {"text file", nullptr, "not a database of readings"},
        {"another program's tables", "CREATE TABLE readouts (x); INSERT INTO readouts VALUES (1);",
         "a database of another program"},
        {"another program's mark", "PRAGMA application_id = 7;", "a database of another program"},
        {"a later format", "PRAGMA application_id = 1415672438; PRAGMA user_version = 2; CREATE TABLE passes (x);",
         "format 2, which this tarvo-cli (format 1) does not read"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = make_scratch_dir("store") + "/file.db";
        if (c.make) {
            sql(path, c.make);
        } else {
            std::ofstream(path) << "time,value\n1,2\n";
        }
        const std::string before = file_bytes(path);
        for (bool writing : {true, false}) {
            std::string error;
            ReadingStore* store = writing ? store_open_for_writing(path.c_str(), error)
                                          : store_open_for_reading(path.c_str(), error);
            EXPECT_EQ(store, nullptr);
            store_close(store);
            EXPECT_NE(error.find(c.error), std::string::npos) << error;
        }
        EXPECT_EQ(file_bytes(path), before);
        EXPECT_FALSE(std::ifstream(path + "-wal").good());
    }
}

bool exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// Our marks without our tables, a folder, a missing file: refused with the reason, nothing made.
TEST(ReadingStoreTest, FilesThatAreNotOursInsideAreRefusedUntouched) {
    struct Case {
        const char* name;
        const char* make;  // SQL, "" for a folder, nullptr for nothing
        bool writing;
        const char* error;
    };
    const Case cases[] = {
        {"our marks, other tables", "PRAGMA application_id = 1415672438; PRAGMA user_version = 1; CREATE TABLE t (x);",
         true, "marked as a database of readings but without their tables (cannot prepare a statement: no such table: "
         "passes): left as it is"},
        {"our marks, other tables, read", "PRAGMA application_id = 1415672438; PRAGMA user_version = 1; CREATE TABLE "
         "passes (x);", false, "marked as a database of readings but without their tables"},
        {"a folder, written", "", true, "is a folder, not a database file"},
        {"a folder, read", "", false, "is a folder, not a database file"},
        {"missing, read", nullptr, false, "no such file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = make_scratch_dir("store") + "/file.db";
        if (c.make && *c.make) sql(path, c.make);
        if (c.make && !*c.make) {
            ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
        }
        const bool folder = c.make && !*c.make;
        const std::string before = folder ? "" : file_bytes(path);
        std::string error;
        ReadingStore* store = c.writing ? store_open_for_writing(path.c_str(), error)
                                        : store_open_for_reading(path.c_str(), error);
        EXPECT_EQ(store, nullptr);
        store_close(store);
        EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
        EXPECT_EQ(folder ? "" : file_bytes(path), before);
        EXPECT_FALSE(exists(path + "-wal"));
        EXPECT_FALSE(exists(path + "-shm"));
        EXPECT_EQ(exists(path), c.make != nullptr);
    }
}

// What fn returns, run in a child as an unprivileged user (root ignores file modes).
std::string as_unprivileged(const std::function<std::string()>& fn) {
    int pipe_ends[2];
    if (pipe(pipe_ends) != 0) return "no pipe";
    const pid_t child = fork();
    if (child == 0) {
        close(pipe_ends[0]);
        if (getuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(3);
        const std::string result = fn();
        if (write(pipe_ends[1], result.data(), result.size()) < 0) _exit(4);
        _exit(0);
    }
    close(pipe_ends[1]);
    std::string result;
    char chunk[256];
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
    const Case cases[] = {
        {"writable", 0777, 0666},
        {"a read-only file", 0777, 0444},
        {"a read-only folder", 0555, 0444},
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
        store_close(store);
        ASSERT_FALSE(exists(path + "-wal"));
        ASSERT_EQ(chmod(path.c_str(), c.file), 0);
        ASSERT_EQ(chmod(dir.c_str(), c.folder), 0);
        const std::string before = file_bytes(path);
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
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{64 * 1024, 64 * 1024};
        setrlimit(RLIMIT_FSIZE, &limit);
        std::string error;
        ReadingStore* store = store_open_for_writing(path.c_str(), error);
        int64_t pass = 0;
        auto result = heat_meter_readout();
        if (store && store_begin_pass(*store, "2026-01-02T03:04:00Z", "sim", pass, error)) {
            for (int i = 0; i < 100000 && store_add_readout(*store, readout_in(pass), result.get(), error); ++i) {
            }
        }
        store_close(store);
        return error;
    });
    EXPECT_EQ(said, "the file is too large for this process's limit");
}

TEST(ReadingStoreTest, ANewFileIsMadeInWalModeAndReadBack) {
    const std::string path = make_scratch_dir("store") + "/new.db";
    std::string error;
    ReadingStore* reader = store_open_for_reading(path.c_str(), error);
    EXPECT_EQ(reader, nullptr) << "history does not make a file";
    store_close(reader);

    ReadingStore* store = store_open_for_writing(path.c_str(), error);
    ASSERT_NE(store, nullptr) << error;
    int64_t pass = 0;
    ASSERT_TRUE(store_begin_pass(*store, "2026-01-02T03:04:00Z", "/dev/ttyUSB0", pass, error)) << error;
    StoredReadout r = readout_in(pass);
    r.note = "cellar, left";
    auto result = heat_meter_readout();
    ASSERT_TRUE(store_add_readout(*store, r, result.get(), error)) << error;
    ASSERT_TRUE(store_end_pass(*store, pass, "2026-01-02T03:04:09Z", error)) << error;
    store_close(store);

    EXPECT_EQ(sqlite_count(path, "SELECT count(*) FROM passes WHERE ended_at = '2026-01-02T03:04:09Z'"), 1);
    EXPECT_EQ(sqlite_count(path, "SELECT count(*) FROM readouts WHERE note = 'cellar, left' AND primary_address = 5"), 1);
    EXPECT_EQ(sqlite_count(path, "SELECT count(*) FROM records WHERE quantity = 'Energy' AND value = 1000000 AND "
                          "value_text = '1000000' AND unit = 'Wh' AND dif = '04' AND vif = '06' AND data = 'e8030000'"),
              1);
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db, "PRAGMA journal_mode", -1, &s, nullptr);
    ASSERT_EQ(sqlite3_step(s), SQLITE_ROW);
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)), "wal");
    sqlite3_finalize(s);
    sqlite3_close(db);

    reader = store_open_for_reading(path.c_str(), error);
    ASSERT_NE(reader, nullptr) << error;
    HistoryQuery query;
    query.quantity = "ENERGY";
    std::vector<HistoryRow> rows;
    ASSERT_TRUE(store_history(*reader, query,
                              [](void* c, const HistoryRow& row) { static_cast<std::vector<HistoryRow>*>(c)->push_back(row); },
                              &rows, error))
        << error;
    store_close(reader);
    ASSERT_EQ(static_cast<int64_t>(rows.size()), sqlite_count(path, "SELECT count(*) FROM records WHERE quantity = 'Energy'"));
    for (const HistoryRow& row : rows) EXPECT_EQ(row.quantity, "Energy");
    EXPECT_EQ(rows[0].secondary, "12345678-TAR-1-4");
    EXPECT_EQ(rows[0].value, "1000000");
    EXPECT_EQ(rows[0].function, "instantaneous");
    EXPECT_EQ(rows[0].storage, 0);
}

// A write that fails half-way through a readout's records leaves none of the readout.
TEST(ReadingStoreTest, AFailedWriteLeavesNoPartOfTheReadout) {
    const std::string path = make_scratch_dir("store") + "/failing.db";
    std::string error;
    ReadingStore* store = store_open_for_writing(path.c_str(), error);
    ASSERT_NE(store, nullptr) << error;
    int64_t pass = 0;
    ASSERT_TRUE(store_begin_pass(*store, "2026-01-02T03:04:00Z", "sim", pass, error)) << error;
    auto result = heat_meter_readout();
    ASSERT_TRUE(store_add_readout(*store, readout_in(pass), result.get(), error)) << error;
    // Another program's trigger refuses the fifth record of any later readout.
    sql(path, "CREATE TRIGGER refuse BEFORE INSERT ON records WHEN NEW.readout > 1 AND NEW.record = 5 "
              "BEGIN SELECT RAISE(ABORT, 'disk full, say'); END;");
    EXPECT_FALSE(store_add_readout(*store, readout_in(pass), result.get(), error));
    EXPECT_NE(error.find("disk full, say"), std::string::npos) << error;
    store_close(store);
    EXPECT_EQ(sqlite_count(path, "SELECT count(*) FROM readouts"), 1);
    EXPECT_EQ(sqlite_count(path, "SELECT count(*) FROM records WHERE readout <> 1"), 0);
}

// A writer killed at any moment leaves every readout with all of its records.
TEST(ReadingStoreTest, AKillLeavesWholeReadoutsOnly) {
    const std::string path = make_scratch_dir("store") + "/killed.db";
    auto result = heat_meter_readout();
    std::string error;
    int64_t records_per_readout = 0;
    {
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
    for (int waited = 0; waited < 200 && sqlite_count(path, "SELECT count(*) FROM readouts") < 20; ++waited) usleep(10000);
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer ended on its own";

    const int64_t readouts = sqlite_count(path, "SELECT count(*) FROM readouts");
    records_per_readout = sqlite_count(path, "SELECT count(*) FROM records WHERE readout = 1");
    EXPECT_GE(readouts, 20);
    EXPECT_GT(records_per_readout, 5);
    EXPECT_EQ(sqlite_count(path, "SELECT count(*) FROM records"), readouts * records_per_readout);
    EXPECT_EQ(sqlite_count(path, "SELECT count(*) FROM readouts o WHERE (SELECT count(*) FROM records r WHERE r.readout = o.id) "
                          "<> (SELECT count(*) FROM records r WHERE r.readout = 1)"),
              0);
}

}  // namespace
