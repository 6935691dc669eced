#include <chrono>
#include <iostream>
#include <mutex>
#include <thread>

#include "cli/cli_command.h"
#include "cli/commissioning_commands.h"
#include "cli/interrupt.h"
#include "cli/search_command.h"
#include "cli/setting_command.h"
#include "platform/console.h"
#include "cli/typed_output.h"
#include "mbus/commands/search_follower.h"
#include "mbus/commissioning/survey.h"
#include "platform/text.h"

namespace {

nlohmann::ordered_json findings_json(const SurveyResult& r) {
    nlohmann::ordered_json shared = nlohmann::ordered_json::array(), rates = nlohmann::ordered_json::array(),
                           off = nlohmann::ordered_json::array();
    for (const auto& s : r.shared_primaries) shared.push_back({{"primary", s.primary}, {"devices", s.secondaries}});
    for (const auto& s : r.several_rates) rates.push_back({{"secondary", s.secondary}, {"rates", s.rates}});
    for (const std::string& secondary : r.off_rate) {
        off.push_back({{"secondary", secondary}, {"baud", find_inventory_device(r.inventory, secondary)->baud}});
    }
    return {{"shared_primary", shared},
            {"several_rates", rates},
            {"shared_secondary", r.shared_secondaries},
            {"common_rate", r.common_rate == 0 ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(r.common_rate)},
            {"other_rate", off},
            {"incomplete_rates", r.incomplete_rates}};
}

void print_findings(const SurveyResult& r, std::ostream& err) {
    for (const auto& s : r.shared_primaries) {
        err << "tarvo-cli: primary address " << s.primary << " is held by " << s.secondaries.size() << " devices:";
        for (const std::string& secondary : s.secondaries) err << ' ' << secondary;
        err << "\n";
    }
    for (const auto& s : r.several_rates) err << "tarvo-cli: " << s.secondary << " answers at " << rates_text(s.rates) << "\n";
    for (const std::string& secondary : r.shared_secondaries) {
        err << "tarvo-cli: several devices answer as " << secondary
            << ": they cannot be told apart; read them by primary address\n";
    }
    if (!r.off_rate.empty()) {
        err << "tarvo-cli: " << r.off_rate.size() << (r.off_rate.size() == 1 ? " device is" : " devices are")
            << " at another rate than the " << r.common_rate << " bit/s most use:";
        for (const std::string& secondary : r.off_rate) {
            err << ' ' << secondary << " (" << find_inventory_device(r.inventory, secondary)->baud << ")";
        }
        err << "\n";
    }
    for (size_t i = 0; i < r.incomplete_rates.size(); ++i) {
        err << "tarvo-cli: the search at " << r.incomplete_rates[i]
            << " bit/s may be incomplete: " << search_incompleteness(r.incomplete_searches[i]) << "; survey again\n";
    }
    if (r.line_lost) err << "tarvo-cli: " << line_loss_text(r.line_lost) << "; the rates after it were not searched\n";
    std::size_t found = 0;
    for (const InventoryDevice& d : r.inventory.devices) {
        if (d.state != kInventoryNotFound) {
            ++found;
            continue;
        }
        err << "tarvo-cli: " << d.secondary << " of the earlier inventory was not found: kept, marked \"not found\"\n";
    }
    err << "tarvo-cli: " << (r.aborted ? "survey aborted, " : "") << found
        << (found == 1 ? " device" : " devices") << " found at "
        << (r.rates_searched.empty() ? std::string("no rate") : rates_text(r.rates_searched)) << "\n";
}

void print_devices(const SurveyResult& r, const CommissioningOptions& options, std::ostream& out) {
    if (options.json) {
        nlohmann::ordered_json doc = inventory_document(r.inventory);
        doc["findings"] = findings_json(r);
        doc["aborted"] = r.aborted;
        print_json_document(out, doc);
        return;
    }
    for (const InventoryDevice& d : r.inventory.devices) {
        if (options.json_lines) {
            nlohmann::ordered_json line = {{"format", kInventoryFormat}};
            line.update(inventory_device_document(d));
            print_json_line(out, line);
        } else {
            out << d.secondary << ' ' << d.primary << ' ' << d.baud << ' ' << d.kind;
            if (!d.state.empty()) out << " (" << d.state << ")";
            out << "\n";
        }
    }
    if (options.json_lines) {
        nlohmann::ordered_json summary = {{"format", kInventoryFormat},
                                          {"found", r.inventory.devices.size()},
                                          {"rates", r.rates_searched},
                                          {"findings", findings_json(r)},
                                          {"aborted", r.aborted}};
        print_json_line(out, summary);
    }
}

// Tells each device on stderr as the search finds it, with its rate, whether or not stderr is a
// terminal: a survey of a large bus takes minutes. On a terminal a progress line names the rate.
// The survey runs on a worker; its progress reports and the main thread's looks share the lock.
class SurveyWatcher {
public:
    SurveyWatcher(std::ostream& err, bool terminal) : err_(err), terminal_(terminal) {}

    Control control(const Control& base) {
        base_ = base;
        Control c = base;
        c.progress = on_progress;
        c.context = this;
        c.inventory_changed = nullptr;
        return c;
    }
    void poll() {
        std::lock_guard<std::mutex> guard(lock_);
        if (follower_.followed()) tell(follower_.look());
    }
    void clear() {
        std::lock_guard<std::mutex> guard(lock_);
        clear_line();
    }

private:
    static void on_progress(void* context, const Progress& step) {
        auto& self = *static_cast<SurveyWatcher*>(context);
        std::lock_guard<std::mutex> guard(self.lock_);
        if (step.phase != Phase::searching) return;
        if (!step.ended) {
            self.follower_.follow(step.search);
            self.step_ = step;
            self.show_line();
            return;
        }
        // The last look, while the search's block still lives.
        if (self.follower_.followed()) self.tell(self.follower_.look());
        self.follower_.follow(nullptr);
    }
    void tell(const SearchNews& news) {
        if (news.hits.empty()) return;
        clear_line();
        for (const SearchHit& hit : news.hits) {
            err_ << "tarvo-cli: found " << cp1252_to_utf8(hit.secondary.c_str()) << " at primary " << hit.primary
                 << ", " << step_.baud << " bit/s\n";
        }
        show_line();
    }
    void show_line() {
        if (!terminal_) return;
        err_ << "\r\033[K" << progress_text(step_) << std::flush;
        shown_ = true;
    }
    void clear_line() {
        if (shown_) err_ << "\r\033[K";
        err_ << std::flush;
        shown_ = false;
    }

    std::ostream& err_;
    bool terminal_;
    bool shown_ = false;
    std::mutex lock_;
    SearchFollower follower_;
    Progress step_;
    Control base_;
};

SurveyResult survey_watched(BusLine& line, const std::vector<int>& rates, RunFollower& follower, std::ostream& err,
                            bool terminal) {
    SurveyWatcher watcher(err, terminal);
    const Control control = watcher.control(follower.control());
    SurveyResult result;
    bool done = false;
    std::mutex done_lock;
    std::thread worker([&] {
        SurveyResult found = survey_bus(line, rates, control);
        std::lock_guard<std::mutex> guard(done_lock);
        result = std::move(found);
        done = true;
    });
    for (;;) {
        {
            std::lock_guard<std::mutex> guard(done_lock);
            if (done) break;
        }
        watcher.poll();
        // Real time: the injected clock is the bus's.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    worker.join();
    watcher.clear();
    return result;
}

}  // namespace

int survey_on(BusLine& line, const CommissioningOptions& options, std::ostream& out, std::ostream& err, bool terminal) {
    if (output_refused(options, err)) return kExitUsage;
    std::vector<int> rates;
    if (!survey_rates(options.rates, line.baud, rates, err)) return kExitUsage;
    fit_rates_to_line(options.port, line.baud, rates, err);
    // The notes of an earlier file are kept; a file that is no inventory is not replaced.
    Inventory earlier;
    const bool have_earlier = !options.out.empty() && file_exists(options.out);
    if (have_earlier && !load_inventory(options.out, earlier, err)) {
        err << "tarvo-cli: the survey would replace it; move it away or name another --out\n";
        return kExitUsage;
    }
    RunFollower follower(err, terminal, options.out);
    SurveyResult result = survey_watched(line, rates, follower, err, terminal);
    if (have_earlier) keep_earlier(result.inventory, earlier);
    result.inventory.port = options.port;
    print_devices(result, options, out);
    out.flush();
    print_findings(result, err);
    if (!follower.write(result.inventory)) return 1;
    if (result.line_lost) return 1;
    return interrupted() ? kExitInterrupted : 0;
}

int run_survey(BusOptions& bus, const CommissioningOptions& options) {
    return run_on_bus(bus, options, survey_on, kExchangeInterruptMessage);
}

namespace {

int run_survey_command(CliShared& shared) { return run_survey(shared.bus, shared.commissioning); }

}  // namespace

const CliCommand kSurveyCommand = {"survey", "search the bus at each rate and list every device with its rate",
                                   add_survey_options, run_survey_command, true};
