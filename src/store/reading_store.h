#pragma once
// The database of bus readings (SQLite): passes over the bus, one readout per device and
// pass, the typed records of each readout. The schema and its format number are described in
// docs/sqlite.md; a file of another schema is refused and left as it is.
#include <cstdint>
#include <string>
#include <vector>

#include "mbus/commands/command_block.h"
#include "mbus/commissioning/line_health.h"

// The schema's version, kept in the file's user_version; the file's application_id marks it
// as ours.
inline constexpr int kStoreFormat = 1;
inline constexpr int32_t kStoreApplicationId = 0x54617276;  // "Tarv"

struct ReadingStore;  // one open database with its prepared statements

// The version of the SQLite linked in, "3.53.2".
const char* store_sqlite_version();

// For writing: created when missing (an empty file counts as missing), WAL mode. nullptr with
// the reason in error when the file cannot be opened or holds something else.
ReadingStore* store_open_for_writing(const char* path, std::string& error);
// For reading only: the file must exist and be ours.
ReadingStore* store_open_for_reading(const char* path, std::string& error);
void store_close(ReadingStore* store);

// A pass is written when it starts, so that a pass cut off by a kill shows with no end.
bool store_begin_pass(ReadingStore& store, const std::string& started_at, const std::string& port,
                      int64_t& pass, std::string& error);
bool store_end_pass(ReadingStore& store, int64_t pass, const std::string& ended_at, std::string& error);

// How long a pass of a named bus took, beside how long it was predicted to take (-1: no
// prediction), in milliseconds: tarvo-reader's, in the table pass_times.
bool store_add_pass_time(ReadingStore& store, int64_t pass, const std::string& bus, int64_t predicted_ms,
                         int64_t measured_ms, std::string& error);

// One device's readout in one pass. primary is the address the device was read at, -1 when it
// was read by secondary selection; outcome is "ok" or why it was not read.
struct StoredReadout {
    int64_t pass = 0;
    std::string secondary;  // UTF-8
    int primary = -1;
    int baud = 0;
    std::string read_at;  // UTC, ISO 8601
    std::string outcome;
    std::string note;  // UTF-8, "" for none
};
// The readout and every typed record of the telegrams it kept, in one transaction: a kill
// leaves the readout whole or absent.
bool store_add_readout(ReadingStore& store, const StoredReadout& readout, const ReadoutResult* telegrams,
                       std::string& error);

// The history of the readings, oldest first, with a row for each readout that failed (its
// outcome, no record; telegram and record 0); an empty field of the query matches all.
struct HistoryQuery {
    std::string device;    // secondary address text, exactly
    std::string quantity;  // the typed quantity, case ignored
    std::string since;     // ISO 8601; readings at or after it
    bool failed_only = false;  // only the readouts that failed, one row each
};
struct HistoryRow {
    std::string read_at, secondary;
    int telegram = 0, record = 0;
    std::string function;  // "" where the record has none
    int64_t storage = -1, tariff = -1, subunit = -1;  // -1 where the record has none
    std::string quantity, value, unit, date, text;    // value: the exact decimal, "" for none
    std::string outcome;  // "" for a record; why it was not read for a readout that failed
};
// The meters of the file whose identification number is id (8 digits), for a meter named by
// its number alone; false with the reason when the query failed.
bool store_meters_numbered(ReadingStore& store, const std::string& id, std::vector<std::string>& secondaries,
                           std::string& error);
// Calls row for each; false with the reason when the query failed.
bool store_history(ReadingStore& store, const HistoryQuery& query,
                   void (*row)(void* context, const HistoryRow& row), void* context, std::string& error);

// The line's counters of one pass, the bus's and each device's, in one transaction.
bool store_add_health(ReadingStore& store, int64_t pass, const LineHealth& health, std::string& error);
// One bus's counters summed over its passes.
struct StoredBusHealth {
    std::string bus;  // tarvo-reader's name of the bus, else the pass's port
    int passes = 0;
    LineHealth health;
};
// The counters of the passes that started at or after since ("" for all), each device's and
// the bus's, summed per bus in the order of their first passes. A file written before the
// counters were kept gives none.
bool store_read_health(ReadingStore& store, const std::string& since, std::vector<StoredBusHealth>& buses,
                       std::string& error);
