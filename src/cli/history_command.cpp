#include "cli/history_command.h"
#include "cli/cli_command.h"

#include <cstdio>
#include <iostream>
#include <regex>

#include "cli/device_argument.h"
#include "cli/setting_command.h"
#include "cli/store_support.h"
#include "mbus/commands/readout_export.h"
#include "platform/text.h"
#ifdef TARVO_HAVE_SQLITE
#include "store/reading_store.h"
#endif

namespace {

// A date, or a date and time to the minute or second, with or without the Z of UTC.
const std::regex kSinceForm(R"(\d{4}-\d{2}-\d{2}(T\d{2}:\d{2}(:\d{2})?)?Z?)");

#ifdef TARVO_HAVE_SQLITE

struct Printer {
    std::ostream& out;
    bool csv;
    long rows = 0;
};

// What the quantity alone does not say: "Volume (storage 1, tariff 2, maximum)".
std::string qualified_quantity(const HistoryRow& r) {
    std::string marks;
    auto mark = [&](const std::string& text) { marks += (marks.empty() ? "" : ", ") + text; };
    if (r.storage > 0) mark("storage " + std::to_string(r.storage));
    if (r.tariff > 0) mark("tariff " + std::to_string(r.tariff));
    if (r.subunit > 0) mark("subunit " + std::to_string(r.subunit));
    if (!r.function.empty() && r.function != "instantaneous") mark(r.function);
    const std::string name = r.quantity.empty() ? "(plain text)" : r.quantity;
    return marks.empty() ? name : name + " (" + marks + ")";
}

// The number, else the date or the text the record holds.
const std::string& shown_value(const HistoryRow& r) {
    if (!r.value.empty()) return r.value;
    return r.date.empty() ? r.text : r.date;
}

std::string optional_number(int64_t value) { return value < 0 ? "" : std::to_string(value); }

// A readout that failed has no telegram or record: its row holds the outcome alone.
std::string optional_place(const HistoryRow& r, int place) { return r.outcome.empty() ? std::to_string(place) : ""; }

void print_row(void* context, const HistoryRow& r) {
    Printer& p = *static_cast<Printer*>(context);
    ++p.rows;
    if (p.csv) {
        p.out << r.read_at << ',' << csv_field(r.secondary) << ',' << optional_place(r, r.telegram) << ','
              << optional_place(r, r.record) << ',' << r.function << ',' << optional_number(r.storage) << ','
              << optional_number(r.tariff) << ',' << optional_number(r.subunit) << ',' << csv_field(r.quantity)
              << ',' << r.value << ',' << csv_field(r.unit) << ',' << r.date << ',' << csv_field(r.text) << ','
              << csv_field(r.outcome) << "\r\n";
        return;
    }
    const std::string what = r.outcome.empty() ? qualified_quantity(r) : "not read: " + r.outcome;
    char line[160];
    std::snprintf(line, sizeof line, "%-20s  %-20s  %-36s  %-16s", r.read_at.c_str(), r.secondary.c_str(),
                  what.c_str(), shown_value(r).c_str());
    p.out << line << "  " << r.unit << '\n';
}

int print_history(ReadingStore& store, const HistoryQuery& query, bool csv, std::ostream& out, std::ostream& err) {
    Printer printer{out, csv};
    if (csv) {
        out << "time,device,telegram,record,function,storage,tariff,subunit,quantity,value,unit,date,text,outcome\r\n";
    } else {
        char heading[160];
        std::snprintf(heading, sizeof heading, "%-20s  %-20s  %-36s  %-16s  %s", "time", "device", "quantity", "value",
                      "unit");
        out << heading << '\n';
    }
    std::string error;
    const bool ok = store_history(store, query, print_row, &printer, error);
    out.flush();
    if (!ok) {
        err << "tarvo-cli: " << error << '\n';
        return 1;
    }
    if (printer.rows == 0) err << (query.failed_only ? "tarvo-cli: no failed readout matches\n" : "tarvo-cli: no readings match\n");
    return 0;
}

#endif

}  // namespace

bool parse_since(const std::string& since_text, std::string& since, std::ostream& err) {
    if (!since_text.empty() && !std::regex_match(since_text, kSinceForm)) {
        err << "tarvo-cli: --since takes a UTC date or time such as 2026-01-02 or 2026-01-02T03:04, not \""
            << since_text << "\"\n";
        return false;
    }
    // Without its Z the time compares as the start of the times written with seconds and Z.
    since = since_text.empty() || since_text.back() != 'Z' ? since_text : since_text.substr(0, since_text.size() - 1);
    return true;
}

#ifdef TARVO_HAVE_SQLITE
bool resolve_meter(ReadingStore& store, const std::string& given, std::string& secondary, std::ostream& err) {
    if (given.size() != 8 || given.find_first_not_of("0123456789abcde") != std::string::npos) {
        if (parse_device_secondary(given, secondary)) {
            secondary = cp1252_to_utf8(secondary);
            return true;
        }
        err << "tarvo-cli: --meter takes a secondary address as search prints it (12345678-ABC-1-7), its 16 hex "
               "digits, or the meter's 8-digit number alone, not \""
            << given << "\"\n";
        return false;
    }
    std::vector<std::string> meters;
    std::string error;
    if (!store_meters_numbered(store, given, meters, error)) {
        err << "tarvo-cli: " << error << '\n';
        return false;
    }
    if (meters.size() == 1) {
        secondary = meters.front();
        return true;
    }
    if (meters.empty()) {
        err << "tarvo-cli: no meter numbered " << given << " in the file\n";
        return false;
    }
    err << "tarvo-cli: " << meters.size() << " meters are numbered " << given << " in the file; give one whole:";
    for (const std::string& m : meters) err << ' ' << m;
    err << '\n';
    return false;
}
#endif

int run_history(const HistoryOptions& options, std::ostream& out, std::ostream& err) {
    if (!store_available(err, "history")) return kExitNotInThisBuild;
    std::string since;
    if (!parse_since(options.since, since, err)) return kExitUsage;
#ifdef TARVO_HAVE_SQLITE
    HistoryQuery query;
    query.quantity = options.quantity;
    query.failed_only = options.failed;
    query.since = since;
    std::string error;
    ReadingStore* store = store_open_for_reading(options.file.c_str(), error);
    if (!store) {
        err << "tarvo-cli: " << options.file << ": " << error << '\n';
        return 1;
    }
    int status = kExitUsage;
    if (options.meter.empty() || resolve_meter(*store, options.meter, query.device, err)) {
        status = print_history(*store, query, options.csv, out, err);
    }
    store_close(store);
    return status;
#else
    (void)out;
    return kExitNotInThisBuild;
#endif
}

namespace {

HistoryOptions& history_options() {
    static HistoryOptions options;
    return options;
}

void add_history_options(CLI::App& command, CliShared& shared) {
    HistoryOptions& o = history_options();
    command.add_option("FILE", o.file, "the database")->required();
    command.add_option("--meter", o.meter, "only this meter: its secondary address, or its 8-digit number where that names one meter")
        ->option_text("METER");
    command.add_option("--quantity", o.quantity, "only this quantity, such as Volume or Energy")->option_text("NAME");
    command.add_option("--since", o.since, "only readings at or after this UTC date or time")->option_text("ISO");
    command.add_flag("--failed", o.failed, "only the readouts that failed, with their outcome");
    command.add_flag("--csv", o.csv, "CSV rows instead of a table");
    add_bus_options(command, shared.bus);  // they may come before any command; history uses none
}

int run_history_command(CliShared&) { return run_history(history_options(), std::cout, std::cerr); }

}  // namespace

const CliCommand kHistoryCommand = {"history", "show the readings of a database that read-bus wrote",
                                    add_history_options, run_history_command, false};
