#pragma once
// One number from an SQLite file opened read-only (a count, a pragma), for the tests and the
// benchmark of the database of readings; -1 when the file or the query fails.
#include <sqlite3.h>

#include <cstdint>
#include <string>

inline int64_t sqlite_count(const std::string& path, const char* sql) {
    sqlite3* db = nullptr;
    sqlite3_stmt* s = nullptr;
    int64_t n = -1;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
        sqlite3_prepare_v2(db, sql, -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW) {
        n = sqlite3_column_int64(s, 0);
    }
    sqlite3_finalize(s);
    sqlite3_close(db);
    return n;
}
