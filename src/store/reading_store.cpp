#include "store/reading_store.h"

#include <sqlite3.h>

#include <charconv>
#include <memory>

#include "mbus/commands/readout_export.h"
#include "mbus/decode/decode.h"
#include "platform/text.h"

namespace {

// Format 1. A change that a reader of format 1 cannot follow gets a new number (docs/sqlite.md).
constexpr const char* kSchema = R"sql(
CREATE TABLE passes (
  id INTEGER PRIMARY KEY,
  started_at TEXT NOT NULL,
  ended_at TEXT,
  port TEXT NOT NULL
);
CREATE TABLE readouts (
  id INTEGER PRIMARY KEY,
  pass INTEGER NOT NULL REFERENCES passes(id),
  secondary TEXT NOT NULL,
  primary_address INTEGER,
  baud INTEGER NOT NULL,
  read_at TEXT NOT NULL,
  outcome TEXT NOT NULL,
  note TEXT
);
CREATE INDEX readouts_by_device ON readouts(secondary, read_at);
CREATE INDEX readouts_by_pass ON readouts(pass);
CREATE TABLE records (
  readout INTEGER NOT NULL REFERENCES readouts(id),
  telegram INTEGER NOT NULL,
  record INTEGER NOT NULL,
  function TEXT,
  storage INTEGER,
  tariff INTEGER,
  subunit INTEGER,
  quantity TEXT NOT NULL,
  unit TEXT NOT NULL,
  value_text TEXT,
  value REAL,
  date TEXT,
  text TEXT,
  dif TEXT NOT NULL,
  vif TEXT NOT NULL,
  data TEXT NOT NULL,
  PRIMARY KEY (readout, telegram, record)
) WITHOUT ROWID;
)sql";

// tarvo-reader's pass times, added to a file of format 1 that lacks them.
constexpr const char* kPassTimes = R"sql(
CREATE TABLE IF NOT EXISTS pass_times (
  pass INTEGER PRIMARY KEY REFERENCES passes(id),
  bus TEXT NOT NULL,
  predicted_ms INTEGER,
  measured_ms INTEGER NOT NULL
);
)sql";
constexpr const char* kInsertPassTime =
    "INSERT INTO pass_times (pass, bus, predicted_ms, measured_ms) VALUES (?1, ?2, ?3, ?4)";

constexpr const char* kInsertPass = "INSERT INTO passes (started_at, port) VALUES (?1, ?2)";
constexpr const char* kEndPass = "UPDATE passes SET ended_at = ?1 WHERE id = ?2";
constexpr const char* kInsertReadout =
    "INSERT INTO readouts (pass, secondary, primary_address, baud, read_at, outcome, note) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)";
constexpr const char* kInsertRecord =
    "INSERT INTO records (readout, telegram, record, function, storage, tariff, subunit, quantity, unit, "
    "value_text, value, date, text, dif, vif, data) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16)";

// The history query is put together from these fixed pieces; the values are always bound.
constexpr const char* kHistorySelect =
    "SELECT r.read_at, r.secondary, c.telegram, c.record, c.function, c.storage, c.tariff, c.subunit, "
    "c.quantity, c.value_text, c.unit, c.date, c.text FROM readouts r JOIN records c ON c.readout = r.id "
    "WHERE 1";
constexpr const char* kHistoryDevice = " AND r.secondary = ?1";
constexpr const char* kHistoryQuantity = " AND c.quantity = ?2 COLLATE NOCASE";
constexpr const char* kHistorySince = " AND r.read_at >= ?3";
constexpr const char* kHistoryOrder = " ORDER BY r.read_at, r.id, c.telegram, c.record";

struct Statement {
    sqlite3_stmt* handle = nullptr;
    ~Statement() { sqlite3_finalize(handle); }
};

}  // namespace

struct ReadingStore {
    sqlite3* db = nullptr;
    Statement insert_pass, end_pass, insert_readout, insert_record, begin, commit, rollback;
    ~ReadingStore() {
        // The statements go before the connection they belong to.
        for (Statement* s : {&insert_pass, &end_pass, &insert_readout, &insert_record, &begin, &commit, &rollback}) {
            sqlite3_finalize(s->handle);
            s->handle = nullptr;
        }
        sqlite3_close(db);
    }
};

namespace {

std::string db_error(sqlite3* db, const char* what) { return std::string(what) + ": " + sqlite3_errmsg(db); }

bool exec(sqlite3* db, const char* sql, std::string& error) {
    char* message = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &message) == SQLITE_OK) return true;
    error = message ? message : sqlite3_errmsg(db);
    sqlite3_free(message);
    return false;
}

bool prepare(sqlite3* db, const char* sql, Statement& statement, std::string& error) {
    if (sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &statement.handle, nullptr) == SQLITE_OK) {
        return true;
    }
    error = db_error(db, "cannot prepare a statement");
    return false;
}

// One integer of a pragma or a count; false when the file is no database.
bool query_int(sqlite3* db, const char* sql, int64_t& value, std::string& error) {
    Statement s;
    if (sqlite3_prepare_v2(db, sql, -1, &s.handle, nullptr) != SQLITE_OK || sqlite3_step(s.handle) != SQLITE_ROW) {
        error = sqlite3_errmsg(db);
        return false;
    }
    value = sqlite3_column_int64(s.handle, 0);
    return true;
}

enum class FileKind { ours, empty, foreign };

// What the file holds, before anything is written to it.
bool classify(sqlite3* db, FileKind& kind, std::string& error) {
    int64_t application = 0, version = 0, objects = 0;
    if (!query_int(db, "PRAGMA application_id", application, error) ||
        !query_int(db, "PRAGMA user_version", version, error) ||
        !query_int(db, "SELECT count(*) FROM sqlite_master", objects, error)) {
        error = "not a database of readings (" + error + ")";
        return false;
    }
    if (application == kStoreApplicationId) {
        if (version == kStoreFormat) {
            kind = FileKind::ours;
            return true;
        }
        error = "a database of readings in format " + std::to_string(version) + ", which this tarvo-cli (format " +
                std::to_string(kStoreFormat) + ") does not read";
        return false;
    }
    if (application == 0 && version == 0 && objects == 0) {
        kind = FileKind::empty;
        return true;
    }
    kind = FileKind::foreign;
    error = "a database of another program: left as it is; give a new file";
    return false;
}

bool create_schema(sqlite3* db, std::string& error) {
    const std::string marks = "PRAGMA application_id = " + std::to_string(kStoreApplicationId) +
                              "; PRAGMA user_version = " + std::to_string(kStoreFormat) + ";";
    if (!exec(db, "BEGIN IMMEDIATE", error)) return false;
    if (exec(db, kSchema, error) && exec(db, marks.c_str(), error) && exec(db, "COMMIT", error)) return true;
    std::string ignored;
    exec(db, "ROLLBACK", ignored);
    return false;
}

// WAL so that other programs read while passes run; NORMAL synchronisation keeps every
// committed readout through a kill of the process.
bool set_writing_mode(sqlite3* db, std::string& error) {
    Statement s;
    if (sqlite3_prepare_v2(db, "PRAGMA journal_mode = WAL", -1, &s.handle, nullptr) != SQLITE_OK ||
        sqlite3_step(s.handle) != SQLITE_ROW) {
        error = db_error(db, "cannot use WAL mode");
        return false;
    }
    const auto* mode = reinterpret_cast<const char*>(sqlite3_column_text(s.handle, 0));
    if (!mode || std::string(mode) != "wal") {
        error = std::string("cannot use WAL mode (the file stays in ") + (mode ? mode : "?") + " mode)";
        return false;
    }
    return exec(db, "PRAGMA synchronous = NORMAL; PRAGMA foreign_keys = ON", error);
}

bool prepare_writing(ReadingStore& store, std::string& error) {
    sqlite3* db = store.db;
    return prepare(db, kInsertPass, store.insert_pass, error) && prepare(db, kEndPass, store.end_pass, error) &&
           prepare(db, kInsertReadout, store.insert_readout, error) &&
           prepare(db, kInsertRecord, store.insert_record, error) &&
           prepare(db, "BEGIN IMMEDIATE", store.begin, error) && prepare(db, "COMMIT", store.commit, error) &&
           prepare(db, "ROLLBACK", store.rollback, error);
}

ReadingStore* open_store(const char* path, bool writing, std::string& error) {
    auto store = std::make_unique<ReadingStore>();
    const int flags = writing ? SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE : SQLITE_OPEN_READONLY;
    if (sqlite3_open_v2(path, &store->db, flags, nullptr) != SQLITE_OK) {
        error = store->db ? sqlite3_errmsg(store->db) : "out of memory";
        return nullptr;
    }
    sqlite3_extended_result_codes(store->db, 1);
    sqlite3_busy_timeout(store->db, 5000);  // another writer's transaction is short
    FileKind kind = FileKind::foreign;
    if (!classify(store->db, kind, error)) return nullptr;
    if (kind == FileKind::empty && !writing) {
        error = "holds no readings (an empty database)";
        return nullptr;
    }
    if (kind == FileKind::empty && !create_schema(store->db, error)) return nullptr;
    if (writing && !(set_writing_mode(store->db, error) && prepare_writing(*store, error))) return nullptr;
    return store.release();
}

// Binding helpers: text as given, or null for an empty optional text.
void bind_text(sqlite3_stmt* s, int index, const std::string& text) {
    sqlite3_bind_text(s, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}
void bind_optional(sqlite3_stmt* s, int index, const std::string& text) {
    if (text.empty()) {
        sqlite3_bind_null(s, index);
    } else {
        bind_text(s, index, text);
    }
}

// Runs a prepared statement that returns no rows and makes it ready for the next use.
bool run(sqlite3* db, sqlite3_stmt* s, std::string& error) {
    const int rc = sqlite3_step(s);
    sqlite3_reset(s);
    sqlite3_clear_bindings(s);
    if (rc == SQLITE_DONE) return true;
    error = sqlite3_errmsg(db);
    return false;
}

template <std::size_t N>
std::string utf8(const FixedText<N>& text) {
    return cp1252_to_utf8(text.c_str());
}

bool insert_record(ReadingStore& store, int64_t readout, const uint8_t* telegram, int number, const TypedRecord& r,
                   int index, std::string& error) {
    sqlite3_stmt* s = store.insert_record.handle;
    sqlite3_bind_int64(s, 1, readout);
    sqlite3_bind_int(s, 2, number);
    sqlite3_bind_int(s, 3, index + 1);
    if (r.has_fields) {
        bind_optional(s, 4, r.function_name);
        sqlite3_bind_int64(s, 5, static_cast<int64_t>(r.fields.storage_number));
        sqlite3_bind_int64(s, 6, r.fields.tariff);
        sqlite3_bind_int64(s, 7, r.fields.subunit);
    }
    bind_text(s, 8, r.quantity);
    bind_text(s, 9, utf8(r.unit));
    Text32 value;
    decimal_text(r.value, value);
    bind_optional(s, 10, value.c_str());
    double number_value = 0;
    const char* end = value.c_str() + std::char_traits<char>::length(value.c_str());
    if (r.value.present && std::from_chars(value.c_str(), end, number_value).ec == std::errc()) {
        sqlite3_bind_double(s, 11, number_value);
    }
    bind_optional(s, 12, r.date.c_str());
    if (r.has_text) bind_text(s, 13, utf8(r.text));
    bind_text(s, 14, typed_hex(telegram, r.dif));
    bind_text(s, 15, typed_hex(telegram, r.vif));
    bind_text(s, 16, typed_hex(telegram, r.data));
    return run(store.db, s, error);
}

bool insert_readout(ReadingStore& store, const StoredReadout& readout, const ReadoutResult* result,
                    std::string& error) {
    sqlite3_stmt* s = store.insert_readout.handle;
    sqlite3_bind_int64(s, 1, readout.pass);
    bind_text(s, 2, readout.secondary);
    if (readout.primary >= 0) sqlite3_bind_int(s, 3, readout.primary);
    sqlite3_bind_int(s, 4, readout.baud);
    bind_text(s, 5, readout.read_at);
    bind_text(s, 6, readout.outcome);
    bind_optional(s, 7, readout.note);
    if (!run(store.db, s, error)) return false;
    const int64_t id = sqlite3_last_insert_rowid(store.db);
    if (!result) return true;
    const int kept = result->telegram_count < kMaxTelegrams ? result->telegram_count : kMaxTelegrams;
    bool ok = true;
    for (int k = 0; ok && k < kept; ++k) {
        const ReceivedTelegram& t = result->telegrams[k];
        for_each_typed_record(t.bytes, t.length, [&](const TypedRecord& r, int index) {
            if (ok) ok = insert_record(store, id, t.bytes, k + 1, r, index, error);
        });
    }
    return ok;
}

std::string column_text(sqlite3_stmt* s, int column) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(s, column));
    return text ? text : "";
}
int64_t column_or(sqlite3_stmt* s, int column, int64_t absent) {
    return sqlite3_column_type(s, column) == SQLITE_NULL ? absent : sqlite3_column_int64(s, column);
}

}  // namespace

ReadingStore* store_open_for_writing(const char* path, std::string& error) { return open_store(path, true, error); }

ReadingStore* store_open_for_reading(const char* path, std::string& error) {
    return open_store(path, false, error);
}

void store_close(ReadingStore* store) { delete store; }

bool store_begin_pass(ReadingStore& store, const std::string& started_at, const std::string& port, int64_t& pass,
                      std::string& error) {
    sqlite3_stmt* s = store.insert_pass.handle;
    bind_text(s, 1, started_at);
    bind_text(s, 2, port);
    if (!run(store.db, s, error)) return false;
    pass = sqlite3_last_insert_rowid(store.db);
    return true;
}

bool store_end_pass(ReadingStore& store, int64_t pass, const std::string& ended_at, std::string& error) {
    sqlite3_stmt* s = store.end_pass.handle;
    bind_text(s, 1, ended_at);
    sqlite3_bind_int64(s, 2, pass);
    return run(store.db, s, error);
}

bool store_add_pass_time(ReadingStore& store, int64_t pass, const std::string& bus, int64_t predicted_ms,
                         int64_t measured_ms, std::string& error) {
    if (!exec(store.db, kPassTimes, error)) return false;
    Statement s;
    if (sqlite3_prepare_v2(store.db, kInsertPassTime, -1, &s.handle, nullptr) != SQLITE_OK) {
        error = db_error(store.db, "cannot prepare a statement");
        return false;
    }
    sqlite3_bind_int64(s.handle, 1, pass);
    bind_text(s.handle, 2, bus);
    if (predicted_ms >= 0) sqlite3_bind_int64(s.handle, 3, predicted_ms);
    sqlite3_bind_int64(s.handle, 4, measured_ms);
    return run(store.db, s.handle, error);
}

bool store_add_readout(ReadingStore& store, const StoredReadout& readout, const ReadoutResult* telegrams,
                       std::string& error) {
    if (!run(store.db, store.begin.handle, error)) return false;
    if (insert_readout(store, readout, telegrams, error) && run(store.db, store.commit.handle, error)) return true;
    std::string ignored;
    run(store.db, store.rollback.handle, ignored);
    return false;
}

bool store_history(ReadingStore& store, const HistoryQuery& query, void (*row)(void*, const HistoryRow&),
                   void* context, std::string& error) {
    std::string sql = kHistorySelect;
    if (!query.device.empty()) sql += kHistoryDevice;
    if (!query.quantity.empty()) sql += kHistoryQuantity;
    if (!query.since.empty()) sql += kHistorySince;
    sql += kHistoryOrder;
    Statement s;
    if (sqlite3_prepare_v2(store.db, sql.c_str(), -1, &s.handle, nullptr) != SQLITE_OK) {
        error = db_error(store.db, "cannot read the history");
        return false;
    }
    if (!query.device.empty()) bind_text(s.handle, 1, query.device);
    if (!query.quantity.empty()) bind_text(s.handle, 2, query.quantity);
    if (!query.since.empty()) bind_text(s.handle, 3, query.since);
    HistoryRow r;
    int rc = SQLITE_ROW;
    while ((rc = sqlite3_step(s.handle)) == SQLITE_ROW) {
        r.read_at = column_text(s.handle, 0);
        r.secondary = column_text(s.handle, 1);
        r.telegram = sqlite3_column_int(s.handle, 2);
        r.record = sqlite3_column_int(s.handle, 3);
        r.function = column_text(s.handle, 4);
        r.storage = column_or(s.handle, 5, -1);
        r.tariff = column_or(s.handle, 6, -1);
        r.subunit = column_or(s.handle, 7, -1);
        r.quantity = column_text(s.handle, 8);
        r.value = column_text(s.handle, 9);
        r.unit = column_text(s.handle, 10);
        r.date = column_text(s.handle, 11);
        r.text = column_text(s.handle, 12);
        row(context, r);
    }
    if (rc == SQLITE_DONE) return true;
    error = db_error(store.db, "cannot read the history");
    return false;
}
