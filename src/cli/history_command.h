#pragma once
// tarvo-cli history: the readings of a database that read-bus wrote, as a table or CSV.
#include <ostream>
#include <string>

struct HistoryOptions {
    std::string file;
    std::string meter;     // secondary address as search prints it, or its 8 digits alone
    std::string quantity;  // "Volume", "Energy", ... as the JSON's quantity
    std::string since;     // ISO 8601 date or time, UTC
    bool csv = false;
    bool failed = false;  // only the readouts that failed
};

// Exit status 0 when the file could be read (whatever it held), 1 when not, 2 for options
// that name nothing; kExitNotInThisBuild where this build has no SQLite.
int run_history(const HistoryOptions& options, std::ostream& out, std::ostream& err);

// --since of the commands that read the database: the time as it compares with the stored ones.
// False, with the form on err, when it is no such text.
bool parse_since(const std::string& since_text, std::string& since, std::ostream& err);
#ifdef TARVO_HAVE_SQLITE
struct ReadingStore;
// The meter of --meter as the file names it (UTF-8): a whole secondary address as given, or the
// one meter of the file with that 8-digit number. False, said on err, when it names none or
// several.
bool resolve_meter(ReadingStore& store, const std::string& given, std::string& secondary, std::ostream& err);
#endif
