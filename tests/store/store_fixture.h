#pragma once
// The database tests' fixtures: a readout of the heat meter of tests/data, files made by SQL.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <fstream>
#include <memory>
#include <string>

#include "store/reading_store.h"
#include "sqlite_count.h"
#include "test_support.h"

namespace store_fixture {

inline std::string file_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The heat meter of tests/data as the only telegram of a readout.
inline std::unique_ptr<ReadoutResult> heat_meter_readout() {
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

inline void sql(const std::string& path, const char* statements) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, statements, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
}

inline StoredReadout readout_in(int64_t pass) {
    StoredReadout r;
    r.pass = pass;
    r.secondary = "12345678-TAR-1-4";
    r.primary = 5;
    r.baud = 2400;
    r.read_at = "2026-01-02T03:04:05Z";
    r.outcome = "ok";
    return r;
}

inline bool exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// Our marks without our tables, a folder, a missing file: refused with the reason, nothing made.
}  // namespace store_fixture
