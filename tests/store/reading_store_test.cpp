// The database of readings: files it must leave alone, WAL mode, readouts whole or absent.
#include "store_fixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

using namespace store_fixture;

TEST(ReadingStoreTest, FilesOfAnotherKindAreRefusedAndLeftAsTheyAre) {
    struct Case {
        const char* name;
        const char* make;  // SQL that makes the file, or nullptr for a text file
        const char* error;
    };
    // The rows isolate one reason each: tables without a mark, a foreign application_id without
    // tables, and the application_id that the next test calls ours with user_version 2, where only
    // the format number is left to object to.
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
        // Both ways of opening are tried on the same file, and the bytes are compared after the
        // two, so a change made by either one shows.
        for (bool writing : {true, false}) {
            std::string error;
            ReadingStore* store = writing ? store_open_for_writing(path.c_str(), error)
                                          : store_open_for_reading(path.c_str(), error);
            EXPECT_EQ(store, nullptr);
            store_close(store);
            // The reason may stand anywhere in the message, unlike in the next test, where the
            // message has to begin with it.
            EXPECT_NE(error.find(c.error), std::string::npos) << error;
        }
        EXPECT_EQ(file_bytes(path), before);
        EXPECT_FALSE(std::ifstream(path + "-wal").good());
    }
}

TEST(ReadingStoreTest, FilesThatAreNotOursInsideAreRefusedUntouched) {
    struct Case {
        const char* name;
        const char* make;  // SQL, "" for a folder, nullptr for nothing
        bool writing;
        const char* error;
    };
    // Correct marks alone are not enough. The first row has none of the tables, so the message
    // names passes as missing; the second has passes and must still be refused, as the other
    // tables are absent.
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
        // make is tested for null before its first character is read. Text runs as SQL, "" makes a
        // folder at the path, and nullptr leaves the path empty.
        if (c.make && *c.make) sql(path, c.make);
        if (c.make && !*c.make) {
            ASSERT_TRUE(std::filesystem::create_directory(path));
        }
        const bool folder = c.make && !*c.make;
        // A missing file reads as no bytes, the same as an empty one, so this comparison cannot
        // notice a file newly made; the check of exists(path) at the end does.
        const std::string before = folder ? "" : file_bytes(path);
        std::string error;
        ReadingStore* store = c.writing ? store_open_for_writing(path.c_str(), error)
                                        : store_open_for_reading(path.c_str(), error);
        EXPECT_EQ(store, nullptr);
        store_close(store);
        // rfind with position 0 can match only at the start, so the message must begin with the
        // expected text but may go on after it.
        EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
        EXPECT_EQ(folder ? "" : file_bytes(path), before);
        EXPECT_FALSE(exists(path + "-wal"));
        EXPECT_FALSE(exists(path + "-shm"));
        EXPECT_EQ(exists(path), c.make != nullptr);
    }
}

// What fn returns, run in a child as an unprivileged user (root ignores file modes).
TEST(ReadingStoreTest, ANewFileIsMadeInWalModeAndReadBack) {
    const std::string path = make_scratch_dir("store") + "/new.db";
    std::string error;
    // Reading comes first, while the path is still empty: a missing database must be refused here
    // and made only by the opening for writing below.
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
    // The raw bytes and the value are checked together: e8030000, low byte first, is 1000, and VIF
    // 06 counts in units of 1000 Wh, which gives 1000000 Wh.
    EXPECT_EQ(sqlite_count(path, "SELECT count(*) FROM records WHERE quantity = 'Energy' AND value = 1000000 AND "
                          "value_text = '1000000' AND unit = 'Wh' AND dif = '04' AND vif = '06' AND data = 'e8030000'"),
              1);
    // WAL mode is recorded in the database file, so a fresh connection, opened after the store has
    // closed, still reports it.
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db, "PRAGMA journal_mode", -1, &s, nullptr);
    ASSERT_EQ(sqlite3_step(s), SQLITE_ROW);
    // The text belongs to the statement, so it is compared before sqlite3_finalize frees it.
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)), "wal");
    sqlite3_finalize(s);
    sqlite3_close(db);

    reader = store_open_for_reading(path.c_str(), error);
    ASSERT_NE(reader, nullptr) << error;
    HistoryQuery query;
    // Stored as "Energy" and asked for as "ENERGY": the filter has to ignore case.
    query.quantity = "ENERGY";
    std::vector<HistoryRow> rows;
    // The callback has no captures, so the vector travels through the void pointer, and each row
    // is copied into it to outlast the call.
    ASSERT_TRUE(store_history(*reader, query,
                              [](void* c, const HistoryRow& row) { static_cast<std::vector<HistoryRow>*>(c)->push_back(row); },
                              &rows, error))
        << error;
    store_close(reader);
    // The count in SQL uses the stored spelling, so equal numbers mean that the filter dropped no
    // Energy record and added none.
    ASSERT_EQ(static_cast<int64_t>(rows.size()), sqlite_count(path, "SELECT count(*) FROM records WHERE quantity = 'Energy'"));
    for (const HistoryRow& row : rows) EXPECT_EQ(row.quantity, "Energy");
    EXPECT_EQ(rows[0].secondary, "12345678-TAR-1-4");
    EXPECT_EQ(rows[0].value, "1000000");
    // Both this and storage 0 follow from DIF 04, whose function bits and storage bit are all
    // zero.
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
    // This readout goes in before the trigger exists and gets id 1, which the trigger's condition
    // NEW.readout > 1 also spares.
    ASSERT_TRUE(store_add_readout(*store, readout_in(pass), result.get(), error)) << error;
    // Another program's trigger refuses the fifth record of any later readout.
    sql(path, "CREATE TRIGGER refuse BEFORE INSERT ON records WHEN NEW.readout > 1 AND NEW.record = 5 "
              "BEGIN SELECT RAISE(ABORT, 'disk full, say'); END;");
    // The same readout again now fails at record 5, after its earlier records were inserted, so
    // the store has to roll those back together with the row in readouts.
    EXPECT_FALSE(store_add_readout(*store, readout_in(pass), result.get(), error));
    EXPECT_NE(error.find("disk full, say"), std::string::npos) << error;
    store_close(store);
    EXPECT_EQ(sqlite_count(path, "SELECT count(*) FROM readouts"), 1);
    // Looks for records on their own, since some could stay behind even when their readout's row
    // is gone.
    EXPECT_EQ(sqlite_count(path, "SELECT count(*) FROM records WHERE readout <> 1"), 0);
}

// A writer killed at any moment leaves every readout with all of its records.
}  // namespace
