/*
 * Keeps the readouts, decoded records and line counters of reading passes in one SQLite file, and
 * reads them back as history rows or counters grouped by bus. open_store is the way in: it refuses
 * what is not a regular file, classifies the database by its marks, creates the tables in an empty
 * one when writing, and checks that the statements compile. The writing functions mostly reuse
 * statements prepared at that point and held in ReadingStore, so they need a store opened for
 * writing. A pass is begun first, because readouts, counters and times refer to its id. Failures
 * come back as false, or a null store, with the reason in error.
 */
#include "store/reading_store.h"

#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "mbus/commands/readout_export.h"
#include "mbus/decode/decode.h"
#include "platform/file_replace.h"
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

// Added within format 1: a file written before it gets the table when it is next opened for
// writing, and a reader that does not know it passes it by.
constexpr const char* kHealthSchema = R"sql(
CREATE TABLE IF NOT EXISTS health (
  pass INTEGER NOT NULL REFERENCES passes(id),
  secondary TEXT,
  via TEXT,
  primary_address INTEGER,
  baud INTEGER,
  attempts INTEGER NOT NULL,
  answers INTEGER NOT NULL,
  silent INTEGER NOT NULL,
  failed_check INTEGER NOT NULL,
  collision INTEGER NOT NULL,
  garbled INTEGER NOT NULL,
  line_lost INTEGER NOT NULL,
  late INTEGER NOT NULL,
  echo INTEGER NOT NULL,
  idle_noise INTEGER NOT NULL,
  long_attempts INTEGER NOT NULL,
  long_spoiled INTEGER NOT NULL,
  answer_count INTEGER NOT NULL,
  answer_min_ms INTEGER,
  answer_median_ms INTEGER,
  answer_max_ms INTEGER,
  answer_min_bits INTEGER,
  answer_median_bits INTEGER,
  answer_max_bits INTEGER
);
CREATE INDEX IF NOT EXISTS health_by_pass ON health(pass);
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
// Not among the statements prepared at opening: the table may not exist until store_add_pass_time
// creates it, and SQLite resolves table names when it compiles a statement.
constexpr const char* kInsertPassTime =
    "INSERT INTO pass_times (pass, bus, predicted_ms, measured_ms) VALUES (?1, ?2, ?3, ?4)";

// ended_at is left out and so stays NULL until kEndPass fills it; a pass that was cut short keeps
// the NULL.
constexpr const char* kInsertPass = "INSERT INTO passes (started_at, port) VALUES (?1, ?2)";
constexpr const char* kEndPass = "UPDATE passes SET ended_at = ?1 WHERE id = ?2";
constexpr const char* kInsertReadout =
    "INSERT INTO readouts (pass, secondary, primary_address, baud, read_at, outcome, note) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)";
constexpr const char* kInsertRecord =
    "INSERT INTO records (readout, telegram, record, function, storage, tariff, subunit, quantity, unit, "
    "value_text, value, date, text, dif, vif, data) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16)";

// The order matters beyond this text: insert_health binds the counters by position from ?6 on, in
// the order of kCounterColumns, and then the answer count and the six times.
constexpr const char* kInsertHealth =
    "INSERT INTO health (pass, secondary, via, primary_address, baud, attempts, answers, silent, failed_check, "
    "collision, garbled, line_lost, late, echo, idle_noise, long_attempts, long_spoiled, answer_count, "
    "answer_min_ms, answer_median_ms, answer_max_ms, answer_min_bits, answer_median_bits, answer_max_bits) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20, ?21, ?22, "
    "?23, ?24)";
// The counters of the passes that started at or after ?1 ("" for all), the bus's rows first.
// The bus of a pass: the reader's name of it; a pass it wrote no time for (cut short) takes the
// name its port has in the other passes.
constexpr const char* kHealthBusNamed =
    "COALESCE(t.bus, (SELECT t2.bus FROM pass_times t2 JOIN passes p2 ON p2.id = t2.pass WHERE p2.port = p.port "
    "ORDER BY t2.pass DESC LIMIT 1), p.port)";
// A left join, so that the counters of a pass without a row in pass_times are still returned, with
// t.bus NULL for COALESCE to replace.
constexpr const char* kHealthBusJoin = " LEFT JOIN pass_times t ON t.pass = h.pass";
// Begins with a comma because store_read_health puts the bus expression before it as column 0.
// That makes secondary column 1 and attempts column 5, the positions the reading loop counts on.
constexpr const char* kSelectHealth =
    ", h.secondary, h.via, h.primary_address, h.baud, h.attempts, h.answers, h.silent, h.failed_check, "
    "h.collision, h.garbled, h.line_lost, h.late, h.echo, h.idle_noise, h.long_attempts, h.long_spoiled, "
    "h.answer_count, h.answer_min_ms, h.answer_median_ms, h.answer_max_ms, h.answer_min_bits, "
    "h.answer_median_bits, h.answer_max_bits FROM health h JOIN passes p ON p.id = h.pass";
// The order by rowid gives the order of insertion within a pass, and store_add_health inserts the
// bus's row before those of the devices. The start times are compared as text, so since must have
// the same form as the stored started_at.
constexpr const char* kSelectHealthWhere = " WHERE p.started_at >= ?1 ORDER BY h.pass, h.rowid";

// The history query is put together from these fixed pieces; the values are always bound.
// Every record, and one row per readout that failed, with its outcome and no value.
constexpr const char* kHistoryRecords =
    "SELECT r.id AS readout, 0 AS failed, r.read_at, r.secondary, c.telegram, c.record, c.function, c.storage, "
    "c.tariff, c.subunit, c.quantity, c.value_text, c.unit, c.date, c.text, NULL AS outcome "
    "FROM readouts r JOIN records c ON c.readout = r.id WHERE 1";
// The columns must match kHistoryRecords in number and position, as the two are joined by UNION
// ALL. The aliases are needed as well: when only failures are asked for, this SELECT stands alone
// and kHistoryOrder finds its names here.
constexpr const char* kHistoryFailures =
    "SELECT r.id AS readout, 1 AS failed, r.read_at, r.secondary, NULL AS telegram, NULL AS record, NULL, NULL, "
    "NULL, NULL, '', NULL, '', NULL, NULL, r.outcome "
    "FROM readouts r WHERE r.outcome <> 'ok'";
constexpr const char* kHistoryDevice = " AND r.secondary = ?1";
// NOCASE folds ASCII letters only: "energy" finds "Energy", while letters beyond ASCII must match
// exactly.
constexpr const char* kHistoryQuantity = " AND c.quantity = ?2 COLLATE NOCASE";
constexpr const char* kHistorySince = " AND r.read_at >= ?3";
// Times sort as text. Within one readout failed puts the records (0) before the outcome row (1),
// so a readout that did not end in 'ok' but has stored records shows those first and then its
// outcome.
constexpr const char* kHistoryOrder = " ORDER BY read_at, readout, failed, telegram, record";

// A failed readout has no quantity: it shows whatever quantity is asked for, as the gap it is.
std::string history_sql(bool device, bool quantity, bool since, bool failed_only) {
    // The parameter numbers are fixed whichever filters are chosen: ?1 device, ?2 quantity, ?3
    // since. Both halves of the union can therefore share one bound value, and store_history binds
    // by the same numbers even when a lower one is not used.
    const std::string filters = std::string(device ? kHistoryDevice : "") + (since ? kHistorySince : "");
    std::string sql;
    if (!failed_only) sql = kHistoryRecords + filters + (quantity ? kHistoryQuantity : "") + " UNION ALL ";
    return sql + kHistoryFailures + filters + kHistoryOrder;
}

// Finalizes its statement at the end of the scope, so early returns cannot leave one open;
// sqlite3_close refuses to close a connection that still has statements. Finalizing a null handle
// does nothing.
struct Statement {
    sqlite3_stmt* handle = nullptr;
    ~Statement() { sqlite3_finalize(handle); }
};

}  // namespace

// One open connection with the statements it reuses. After opening for reading the handles stay
// null, since only prepare_writing fills them.
struct ReadingStore {
    sqlite3* db = nullptr;
    Statement insert_pass, end_pass, insert_readout, insert_record, insert_health, begin, commit, rollback;
    ~ReadingStore() {
        // The statements go before the connection they belong to.
        for (Statement* s :
             {&insert_pass, &end_pass, &insert_readout, &insert_record, &insert_health, &begin, &commit, &rollback}) {
            sqlite3_finalize(s->handle);
            // The members' own destructors run after this body and finalize again; the null makes
            // that second call do nothing instead of freeing the statement twice.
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
    // The message belongs to SQLite's allocator, so it is copied before sqlite3_free; when there
    // is none, the connection's last error stands in.
    error = message ? message : sqlite3_errmsg(db);
    sqlite3_free(message);
    return false;
}

bool prepare(sqlite3* db, const char* sql, Statement& statement, std::string& error) {
    // The persistent flag tells SQLite that the statement will be kept and used many times, as
    // these are for the whole life of the store.
    if (sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &statement.handle, nullptr) == SQLITE_OK) {
        return true;
    }
    error = db_error(db, "cannot prepare a statement");
    return false;
}

// One integer of a pragma or a count; false when the file is no database.
bool query_int(sqlite3* db, const char* sql, int64_t& value, std::string& error) {
    Statement s;
    // SQLite does not read the file when it opens it, so a file that is no database shows itself
    // only here, at the first statement.
    if (sqlite3_prepare_v2(db, sql, -1, &s.handle, nullptr) != SQLITE_OK || sqlite3_step(s.handle) != SQLITE_ROW) {
        error = sqlite3_errmsg(db);
        return false;
    }
    value = sqlite3_column_int64(s.handle, 0);
    return true;
}

// ours has the application id and this format; empty has no id, no version and no object in its
// schema; foreign is the rest, which open_store does not touch.
enum class FileKind { ours, empty, foreign };

// What the file holds, before anything is written to it.
bool classify(sqlite3* db, FileKind& kind, std::string& error) {
    // All three are needed to call a file empty. A database with id 0 and version 0 but three
    // tables belongs to some program that never set its marks, and comes out as foreign.
    int64_t application = 0, version = 0, objects = 0;
    if (!query_int(db, "PRAGMA application_id", application, error) ||
        !query_int(db, "PRAGMA user_version", version, error) ||
        !query_int(db, "SELECT count(*) FROM sqlite_master", objects, error)) {
        error = "not a database of readings (" + error + ")";
        return false;
    }
    if (application == kStoreApplicationId) {
        // Only the exact format is taken. With another number, lower or higher, the meaning of the
        // tables is not known here, so the file is refused before anything is read from them.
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
    // Tables and marks go into one transaction: if the process dies in between, the file still
    // holds none of them and the next opening for writing finds it empty and starts again.
    // IMMEDIATE takes the write lock at once, so that a second process creating the same file
    // waits here.
    if (!exec(db, "BEGIN IMMEDIATE", error)) return false;
    if (exec(db, kSchema, error) && exec(db, marks.c_str(), error) && exec(db, "COMMIT", error)) return true;
    // The rollback gets its own string, so that its result does not replace the reason already in
    // error.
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
    // Unlike WAL mode, which the file remembers, these two belong to the connection and have to be
    // set at each opening. With foreign keys on, a readout that names a pass not in the file is
    // refused.
    return exec(db, "PRAGMA synchronous = NORMAL; PRAGMA foreign_keys = ON", error);
}

bool prepare_writing(ReadingStore& store, std::string& error) {
    sqlite3* db = store.db;
    // The chain stops at its first failure, and its order relies on that. The statements on
    // passes, readouts and records come first, so a file without those tables fails before
    // kHealthSchema adds one to it; the health table must then exist before the insert into it can
    // be compiled.
    return prepare(db, kInsertPass, store.insert_pass, error) && prepare(db, kEndPass, store.end_pass, error) &&
           prepare(db, kInsertReadout, store.insert_readout, error) &&
           prepare(db, kInsertRecord, store.insert_record, error) &&
           exec(db, kHealthSchema, error) && prepare(db, kInsertHealth, store.insert_health, error) &&
           prepare(db, "BEGIN IMMEDIATE", store.begin, error) && prepare(db, "COMMIT", store.commit, error) &&
           prepare(db, "ROLLBACK", store.rollback, error);
}

// Our marks promise our tables: every statement the program runs must compile against them
// before anything is written, WAL mode included.
bool has_our_tables(ReadingStore& store, bool writing, std::string& error) {
    bool ok = writing ? prepare_writing(store, error) : true;
    if (ok) {
        // Asked with all the filters and both halves, so that one compilation checks the columns
        // and conditions that any narrower history query uses. Nothing is stepped, so no row is
        // read. For a store opened for reading this is the whole check.
        const std::string history = history_sql(true, true, true, false);
        Statement s;
        ok = sqlite3_prepare_v2(store.db, history.c_str(), -1, &s.handle, nullptr) == SQLITE_OK;
        if (!ok) error = sqlite3_errmsg(store.db);
    }
    if (!ok) error = "marked as a database of readings but without their tables (" + error + "): left as it is";
    return ok;
}

// A URI names the file to SQLite: the characters a URI gives a meaning are escaped.
std::string file_uri(const char* path, const char* query) {
    std::string uri = "file:";
    for (const char* p = path; *p; ++p) {
        // "a#1?.db" becomes "file:a%231%3F.db". The percent sign is escaped too, or a name holding
        // "%41" would be decoded to "A" and another file opened.
        if (*p == '%' || *p == '?' || *p == '#') {
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "%%%02X", static_cast<unsigned char>(*p));
            uri += escaped;
        } else {
            uri += *p;
        }
    }
    return uri + query;
}

bool open_connection(ReadingStore& store, const std::string& name, int flags, std::string& error) {
    // A store may be opened twice, as open_for_reading does, so the earlier connection goes first;
    // closing null does nothing. No statement of the earlier connection may be alive at this
    // point.
    sqlite3_close(store.db);
    store.db = nullptr;
    if (sqlite3_open_v2(name.c_str(), &store.db, flags, nullptr) != SQLITE_OK) {
        // SQLite usually hands out a connection even when opening fails, to carry the message. It
        // stays in store.db, where the next opening or the destructor closes it.
        error = store.db ? sqlite3_errmsg(store.db) : "out of memory";
        return false;
    }
    sqlite3_extended_result_codes(store.db, 1);
    sqlite3_busy_timeout(store.db, 5000);  // another writer's transaction is short
    return true;
}

// For reading: through a connection that may write, so that as the last one it takes the WAL
// files away when it closes, but told to write nothing. A file that cannot be written, or whose
// folder cannot hold the WAL files, is read as immutable: nothing is made beside it.
bool open_for_reading(ReadingStore& store, const char* path, FileKind& kind, std::string& error) {
    if (!open_connection(store, path, SQLITE_OPEN_READWRITE, error)) return false;
    // Asking for READWRITE is not enough to know: SQLite quietly opens a write-protected file as
    // read-only. Such a file skips this branch and goes on to the immutable opening.
    if (sqlite3_db_readonly(store.db, "main") == 0 && classify(store.db, kind, error)) {
        return exec(store.db, "PRAGMA query_only = 1", error);
    }
    // The low byte of an extended code is its primary code: SQLITE_READONLY_DIRECTORY, 1544, gives
    // 8, SQLITE_READONLY. The comparison below so covers the whole family of each code.
    const int code = sqlite3_extended_errcode(store.db) & 0xFF;
    // A foreign or damaged file, or one in another format, ends here with the reason classify
    // gave. Only a failure to open or write what SQLite needs beside the file leads on to the
    // second attempt.
    if (sqlite3_db_readonly(store.db, "main") == 0 && code != SQLITE_CANTOPEN && code != SQLITE_READONLY) return false;
    // SQLITE_OPEN_URI is what makes SQLite read the query part as options. The first connection is
    // closed inside open_connection, and classify runs again because the first attempt may not
    // have reached an answer.
    return open_connection(store, file_uri(path, "?mode=ro&immutable=1"), SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, error) &&
           classify(store.db, kind, error);
}

// The reason of a failed write. SQLite keeps no errno for a write cut short at the process's
// file size limit (ulimit -f): a failed write under such a limit is taken as meeting it.
std::string write_error(sqlite3* db) {
    const int code = sqlite3_extended_errcode(db);
    if ((code == SQLITE_IOERR_WRITE || code == SQLITE_FULL || sqlite3_system_errno(db) == EFBIG) &&
        file_size_limited()) {
        return "the file is too large for this process's limit";
    }
    return sqlite3_errmsg(db);
}

// Returns a store the caller owns and gives back through store_close, or null with the reason.
// Until release() the unique_ptr holds it, so each early return also closes the connection.
ReadingStore* open_store(const char* path, bool writing, std::string& error) {
    // Checked before SQLite is given the path, so that opening does not start on something that is
    // no ordinary file.
    if (const char* kind = non_regular_file_kind(path)) {
        error = std::string("is ") + kind + ", not a database file";
        return nullptr;
    }
    auto store = std::make_unique<ReadingStore>();
    FileKind kind = FileKind::foreign;
    if (!writing) {
        // Opened once without SQLite only to learn errno, which tells a missing file from one that
        // may not be read. It is closed again before SQLite opens the path.
        std::FILE* f = open_file_for_reading(path);
        if (!f) {
            error = errno == ENOENT ? "no such file" : std::string("cannot be read: ") + std::strerror(errno);
            return nullptr;
        }
        std::fclose(f);
        if (!open_for_reading(*store, path, kind, error)) return nullptr;
    } else {
        // CREATE is given for writing only; a path that does not exist yet becomes an empty
        // database, which classify reports as empty and create_schema then fills.
        if (!open_connection(*store, path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, error)) return nullptr;
        if (sqlite3_db_readonly(store->db, "main") != 0) {
            error = "cannot be written: the file is read-only";
            return nullptr;
        }
        if (!classify(store->db, kind, error)) return nullptr;
    }
    if (kind == FileKind::empty && !writing) {
        error = "holds no readings (an empty database)";
        return nullptr;
    }
    if (kind == FileKind::empty && !create_schema(store->db, error)) {
        error = write_error(store->db);
        return nullptr;
    }
    // Comes before the change to WAL mode, because that change is written into the file: a
    // database that carries the marks but not the tables must not be converted.
    if (!has_our_tables(*store, writing, error)) return nullptr;
    if (writing && !set_writing_mode(store->db, error)) return nullptr;
    return store.release();
}

// Binding helpers: text as given, or null for an empty optional text.
void bind_text(sqlite3_stmt* s, int index, const std::string& text) {
    // SQLITE_TRANSIENT makes SQLite copy the text during the call. Callers pass temporaries, such
    // as the result of utf8(r.unit), which are gone before the statement runs. An empty string is
    // stored as empty text, not as NULL.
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
    // The result is kept while the statement is made ready, since binding to a statement that was
    // not reset fails. Clearing the bindings matters as much: a reset keeps them, and the insert
    // functions leave a parameter unbound to mean NULL, so the next row would otherwise inherit a
    // value of this one.
    const int rc = sqlite3_step(s);
    sqlite3_reset(s);
    sqlite3_clear_bindings(s);
    if (rc == SQLITE_DONE) return true;
    error = write_error(db);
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
    // index counts from 0 and the stored record number from 1, like the telegram number the caller
    // passes.
    sqlite3_bind_int(s, 3, index + 1);
    // Without fields, parameters 4 to 7 stay unbound, which stores NULL: storage 0 is a value of
    // its own and must not stand for "not known".
    if (r.has_fields) {
        bind_optional(s, 4, r.function_name);
        sqlite3_bind_int64(s, 5, static_cast<int64_t>(r.fields.storage_number));
        sqlite3_bind_int64(s, 6, r.fields.tariff);
        sqlite3_bind_int64(s, 7, r.fields.subunit);
    }
    // quantity, unit and the three hex columns are NOT NULL, so they go through bind_text, which
    // stores an empty text where bind_optional would bind NULL and make the insert fail.
    bind_text(s, 8, r.quantity);
    bind_text(s, 9, utf8(r.unit));
    Text32 value;
    decimal_text(r.value, value);
    bind_optional(s, 10, value.c_str());
    double number_value = 0;
    const char* end = value.c_str() + std::char_traits<char>::length(value.c_str());
    // The decimal text is stored as it is, and the REAL beside it is the nearest double, for
    // calculating in SQL. Where the text does not convert, or lies outside the range of a double,
    // value stays NULL and value_text still holds the digits.
    if (r.value.present && std::from_chars(value.c_str(), end, number_value).ec == std::errc()) {
        sqlite3_bind_double(s, 11, number_value);
    }
    bind_optional(s, 12, r.date.c_str());
    // has_text decides, not the length: a record whose text is empty stores "", one without a text
    // stores NULL.
    if (r.has_text) bind_text(s, 13, utf8(r.text));
    bind_text(s, 14, typed_hex(telegram, r.dif));
    bind_text(s, 15, typed_hex(telegram, r.vif));
    bind_text(s, 16, typed_hex(telegram, r.data));
    return run(store.db, s, error);
}

// Expects the caller to have begun a transaction: the readout's row goes in before its records,
// and only a rollback takes it out again if one of them fails. A null result stores the readout
// alone, without records.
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
    // telegram_count may be above kMaxTelegrams; the loop stops at that limit so that it does not
    // index past the telegrams kept.
    const int kept = result->telegram_count < kMaxTelegrams ? result->telegram_count : kMaxTelegrams;
    bool ok = true;
    for (int k = 0; ok && k < kept; ++k) {
        const ReceivedTelegram& t = result->telegrams[k];
        for_each_typed_record(t.bytes, t.length, [&](const TypedRecord& r, int index) {
            // The callback returns nothing and so cannot end the walk. After a failure the
            // remaining records are passed over, which keeps the first error in place.
            if (ok) ok = insert_record(store, id, t.bytes, k + 1, r, index, error);
        });
    }
    return ok;
}

// A row's counters in the order of the table's columns from attempts on.
constexpr int64_t LineCounters::*kCounterColumns[] = {
    &LineCounters::attempts,   &LineCounters::answers,       &LineCounters::silent,    &LineCounters::failed_check,
    &LineCounters::collision,  &LineCounters::garbled,       &LineCounters::line_lost, &LineCounters::late,
    &LineCounters::echo,       &LineCounters::idle_noise,    &LineCounters::long_attempts, &LineCounters::long_spoiled,
};
constexpr int kCountersFrom = 6;  // the column of attempts in kInsertHealth
// Twelve at present, so insert_health binds the counters to ?6 to ?17, the answer count to ?18 and
// the times to ?19 to ?24. In store_read_health they are columns 5 to 16, 17 and 18 to 23. A
// counter added to the array needs its place in the table and in both statements.
constexpr int kCounterCount = static_cast<int>(std::size(kCounterColumns));

// Negative means absent, for a primary address or an answer time; column_or with -1 turns the NULL
// back into the same value.
void bind_or_null(sqlite3_stmt* s, int index, int64_t value) {
    if (value < 0) {
        sqlite3_bind_null(s, index);
    } else {
        sqlite3_bind_int64(s, index, value);
    }
}

bool insert_health(ReadingStore& store, int64_t pass, const std::string& secondary, const char* via, int primary,
                   int baud, const LineCounters& c, std::string& error) {
    sqlite3_stmt* s = store.insert_health.handle;
    sqlite3_bind_int64(s, 1, pass);
    bind_optional(s, 2, secondary);
    // SQLITE_STATIC makes no copy, so via must outlive the run; the callers pass string literals
    // or null.
    if (via) sqlite3_bind_text(s, 3, via, -1, SQLITE_STATIC);
    bind_or_null(s, 4, primary);
    if (baud > 0) sqlite3_bind_int(s, 5, baud);
    for (int i = 0; i < kCounterCount; ++i) sqlite3_bind_int64(s, kCountersFrom + i, c.*kCounterColumns[i]);
    const AnswerTimes& t = c.times;
    int at = kCountersFrom + kCounterCount;
    sqlite3_bind_int64(s, at, t.count);
    for (int32_t v : {t.min_ms, t.median_ms, t.max_ms, t.min_bits, t.median_bits, t.max_bits}) bind_or_null(s, ++at, v);
    return run(store.db, s, error);
}

// NULL and empty text both come back as "". store_read_health relies on this to recognise the
// bus's own row, whose secondary is NULL.
std::string column_text(sqlite3_stmt* s, int column) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(s, column));
    return text ? text : "";
}
int64_t column_or(sqlite3_stmt* s, int column, int64_t absent) {
    // The type is asked first because SQLite gives 0 for the integer of a NULL, which could not be
    // told from a real storage, tariff or subunit number 0.
    return sqlite3_column_type(s, column) == SQLITE_NULL ? absent : sqlite3_column_int64(s, column);
}

}  // namespace

const char* store_sqlite_version() { return sqlite3_libversion(); }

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
    // Has to be read before another insert on this connection replaces it. passes.id is the
    // table's rowid, so this is the number that readouts, counters and times refer to.
    pass = sqlite3_last_insert_rowid(store.db);
    return true;
}

bool store_end_pass(ReadingStore& store, int64_t pass, const std::string& ended_at, std::string& error) {
    sqlite3_stmt* s = store.end_pass.handle;
    bind_text(s, 1, ended_at);
    sqlite3_bind_int64(s, 2, pass);
    // An id that is not in the table changes no row and still counts as success.
    return run(store.db, s, error);
}

bool store_add_pass_time(ReadingStore& store, int64_t pass, const std::string& bus, int64_t predicted_ms,
                         int64_t measured_ms, std::string& error) {
    // Creating the table costs nothing once it exists, so this needs no earlier call. The pass is
    // the table's primary key: a second time for the same pass is refused.
    if (!exec(store.db, kPassTimes, error)) return false;
    Statement s;
    if (sqlite3_prepare_v2(store.db, kInsertPassTime, -1, &s.handle, nullptr) != SQLITE_OK) {
        error = db_error(store.db, "cannot prepare a statement");
        return false;
    }
    sqlite3_bind_int64(s.handle, 1, pass);
    bind_text(s.handle, 2, bus);
    // A negative prediction means there was none and is stored as NULL; measured_ms is bound as
    // given.
    if (predicted_ms >= 0) sqlite3_bind_int64(s.handle, 3, predicted_ms);
    sqlite3_bind_int64(s.handle, 4, measured_ms);
    return run(store.db, s.handle, error);
}

bool store_add_readout(ReadingStore& store, const StoredReadout& readout, const ReadoutResult* telegrams,
                       std::string& error) {
    // Takes the write lock before the first insert, waiting up to the busy timeout of five
    // seconds. If that fails no transaction is open, hence the return without a rollback.
    if (!run(store.db, store.begin.handle, error)) return false;
    if (insert_readout(store, readout, telegrams, error) && run(store.db, store.commit.handle, error)) return true;
    std::string ignored;
    // Also reached when COMMIT itself failed, which can leave the transaction open and would make
    // the next BEGIN fail. The reason in error dates from before the rollback and is kept.
    run(store.db, store.rollback.handle, ignored);
    return false;
}

bool store_meters_numbered(ReadingStore& store, const std::string& id, std::vector<std::string>& secondaries,
                           std::string& error) {
    secondaries.clear();
    Statement s;
    if (sqlite3_prepare_v2(store.db, "SELECT DISTINCT secondary FROM readouts WHERE substr(secondary, 1, 9) = ?1 "
                                     "ORDER BY secondary", -1, &s.handle, nullptr) != SQLITE_OK) {
        error = db_error(store.db, "cannot read the meters");
        return false;
    }
    // Eight characters and the hyphen make the nine that substr takes: "12345678" is compared as
    // "12345678-". The hyphen keeps a shorter number from matching as the beginning of a longer
    // one.
    bind_text(s.handle, 1, id + "-");
    int rc = SQLITE_ROW;
    while ((rc = sqlite3_step(s.handle)) == SQLITE_ROW) secondaries.push_back(column_text(s.handle, 0));
    if (rc == SQLITE_DONE) return true;
    error = db_error(store.db, "cannot read the meters");
    return false;
}

// Calls row once for each result, in the order of kHistoryOrder, with the same HistoryRow object
// filled anew each time, so a callback must copy what it wants to keep. If reading fails midway,
// the rows before the failure have already been handed over.
bool store_history(ReadingStore& store, const HistoryQuery& query, void (*row)(void*, const HistoryRow&),
                   void* context, std::string& error) {
    const std::string sql =
        history_sql(!query.device.empty(), !query.quantity.empty(), !query.since.empty(), query.failed_only);
    Statement s;
    if (sqlite3_prepare_v2(store.db, sql.c_str(), -1, &s.handle, nullptr) != SQLITE_OK) {
        error = db_error(store.db, "cannot read the history");
        return false;
    }
    if (!query.device.empty()) bind_text(s.handle, 1, query.device);
    // With failed_only the SQL has no ?2, so there is nothing to bind the quantity to; a failure
    // is shown whatever quantity was asked for.
    if (!query.quantity.empty() && !query.failed_only) bind_text(s.handle, 2, query.quantity);
    if (!query.since.empty()) bind_text(s.handle, 3, query.since);
    HistoryRow r;
    int rc = SQLITE_ROW;
    while ((rc = sqlite3_step(s.handle)) == SQLITE_ROW) {
        r.read_at = column_text(s.handle, 2);
        r.secondary = column_text(s.handle, 3);
        // NULL reads as 0 here, so the row of a failed readout has telegram and record 0, while
        // stored records count from 1.
        r.telegram = sqlite3_column_int(s.handle, 4);
        r.record = sqlite3_column_int(s.handle, 5);
        r.function = column_text(s.handle, 6);
        r.storage = column_or(s.handle, 7, -1);
        r.tariff = column_or(s.handle, 8, -1);
        r.subunit = column_or(s.handle, 9, -1);
        r.quantity = column_text(s.handle, 10);
        r.value = column_text(s.handle, 11);
        r.unit = column_text(s.handle, 12);
        r.date = column_text(s.handle, 13);
        r.text = column_text(s.handle, 14);
        r.outcome = column_text(s.handle, 15);
        row(context, r);
    }
    if (rc == SQLITE_DONE) return true;
    error = db_error(store.db, "cannot read the history");
    return false;
}

bool store_add_health(ReadingStore& store, int64_t pass, const LineHealth& health, std::string& error) {
    if (!run(store.db, store.begin.handle, error)) return false;
    // The bus's row is the one without a device: the empty secondary, null via, -1 and 0 all end
    // up as NULL. It is inserted first and even when its counters are zero, since
    // store_read_health counts passes by these rows.
    bool ok = insert_health(store, pass, "", nullptr, -1, 0, health.bus, error);
    for (const DeviceHealth& d : health.devices) {
        // A device gets a row for each way of addressing that was tried, so none, one or two. One
        // commit covers them all together with the bus's row: a pass has either its full counters
        // or none.
        if (ok && d.by_primary.attempts > 0) {
            ok = insert_health(store, pass, d.secondary, "primary", d.primary, d.baud, d.by_primary, error);
        }
        if (ok && d.by_secondary.attempts > 0) {
            ok = insert_health(store, pass, d.secondary, "secondary", -1, d.baud, d.by_secondary, error);
        }
    }
    if (ok && run(store.db, store.commit.handle, error)) return true;
    std::string ignored;
    run(store.db, store.rollback.handle, ignored);
    return false;
}

bool store_read_health(ReadingStore& store, const std::string& since, std::vector<StoredBusHealth>& buses,
                       std::string& error) {
    buses.clear();
    int64_t has_table = 0;
    if (!query_int(store.db, "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = 'health'", has_table,
                   error)) {
        return false;
    }
    // A file opened only for reading may lack the health table. That is no error: the result is
    // simply empty.
    if (has_table == 0) return true;
    int64_t has_times = 0;
    if (!query_int(store.db, "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = 'pass_times'",
                   has_times, error)) {
        return false;
    }
    // Naming pass_times in a file without that table would keep the query from compiling, so both
    // the bus expression and the join are left out then, and the port serves as the name of the
    // bus.
    const std::string query = std::string("SELECT ") + (has_times ? kHealthBusNamed : "p.port") + kSelectHealth +
                              (has_times ? kHealthBusJoin : "") + kSelectHealthWhere;
    Statement s;
    if (sqlite3_prepare_v2(store.db, query.c_str(), -1, &s.handle, nullptr) != SQLITE_OK) {
        error = db_error(store.db, "cannot read the counters");
        return false;
    }
    bind_text(s.handle, 1, since);
    int rc = SQLITE_ROW;
    while ((rc = sqlite3_step(s.handle)) == SQLITE_ROW) {
        const std::string bus = column_text(s.handle, 0);
        // Passes of one bus are added up in a single entry, and the entries stay in the order in
        // which their buses first appear. The iterator is taken again after push_back, which may
        // move the vector.
        auto it = std::find_if(buses.begin(), buses.end(), [&](const StoredBusHealth& b) { return b.bus == bus; });
        if (it == buses.end()) {
            buses.push_back(StoredBusHealth{bus, 0, LineHealth{}});
            it = buses.end() - 1;
        }
        StoredBusHealth& stored = *it;
        const std::string secondary = column_text(s.handle, 1);
        LineCounters c;
        for (int i = 0; i < kCounterCount; ++i) c.*kCounterColumns[i] = sqlite3_column_int64(s.handle, 5 + i);
        AnswerTimes& t = c.times;
        int at = 5 + kCounterCount;
        t.count = sqlite3_column_int64(s.handle, at);
        for (int32_t* v : {&t.min_ms, &t.median_ms, &t.max_ms, &t.min_bits, &t.median_bits, &t.max_bits}) {
            *v = static_cast<int32_t>(column_or(s.handle, ++at, -1));
        }
        // Without answers the times read back are dropped for a default AnswerTimes before the
        // counters are added up.
        if (t.count == 0) t = AnswerTimes{};
        if (secondary.empty()) {
            ++stored.passes;
            add_counters(stored.health.bus, c);
            continue;
        }
        DeviceHealth& d = health_device(stored.health, secondary);
        const bool by_primary = column_text(s.handle, 2) == "primary";
        // Only a row read by primary address carries one; a row by secondary holds NULL there and
        // must not wipe out the address already found.
        if (by_primary) d.primary = static_cast<int>(column_or(s.handle, 3, -1));
        // Rows come in the order of the passes, so the baud rate of the latest row stays.
        d.baud = static_cast<int>(column_or(s.handle, 4, 0));
        add_counters(by_primary ? d.by_primary : d.by_secondary, c);
    }
    if (rc == SQLITE_DONE) return true;
    error = db_error(store.db, "cannot read the counters");
    return false;
}
