#include "cli/health_command.h"

#include "cli/health_output.h"
#include "cli/history_command.h"
#include "cli/setting_command.h"
#include "cli/store_support.h"
#ifdef TARVO_HAVE_SQLITE
#include "store/reading_store.h"
#endif

int run_health(const HealthOptions& options, std::ostream& out, std::ostream& err) {
    if (!store_available(err, "health")) return kExitUsage;
    HealthPrinting printing;
    std::string since;
    if (!parse_store_filters(options.meter, options.since, printing.device, since, err)) return kExitUsage;
    printing.json = options.json;
#ifdef TARVO_HAVE_SQLITE
    std::string error;
    ReadingStore* store = store_open_for_reading(options.file.c_str(), error);
    if (!store) {
        err << "tarvo-cli: " << options.file << ": " << error << '\n';
        return 1;
    }
    LineHealth health;
    const bool read = store_read_health(*store, since, health, printing.passes, error);
    store_close(store);
    if (!read) {
        err << "tarvo-cli: " << options.file << ": " << error << '\n';
        return 1;
    }
    if (printing.passes == 0) {
        err << "tarvo-cli: " << options.file << ": no pass with the line's counters"
            << (options.since.empty() ? "" : " since " + options.since) << "\n";
        return 1;
    }
    const HealthReport report = judge_health(health);
    print_health(report, health, printing, out);
    out.flush();
    return health_status(report, printing);
#else
    (void)out;
    return kExitUsage;
#endif
}
