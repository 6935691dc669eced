#include "cli/search_command.h"
#include "cli/cli_command.h"
#include "cli/command_line.h"

#include <atomic>
#include <iostream>
#include <iterator>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "cli/typed_output.h"

#include "cli/interrupt.h"
#include "mbus/commands/command_block.h"
#include "mbus/commands/parameter_input.h"
#include "mbus/commands/primary_scan.h"
#include "mbus/commands/search.h"
#include "mbus/commands/search_follower.h"
#include "mbus/link/transact.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/text.h"

namespace {

std::string last_try_text(int count) {
    return std::to_string(count) + (count == 1 ? " probe was answered only on its last try"
                                               : " probes were answered only on their last try") +
           ": the line loses answers (run it again, or raise --retries)";
}

// "N masks ..." with the first masks named.
std::string counted_masks(int count, const Text32* masks, const char* one, const char* many, const char* what) {
    std::string text = std::to_string(count) + ' ' + (count == 1 ? one : many) + ' ' + what + " (";
    for (int i = 0; i < count && i < kMaxDuplicates; ++i) text += std::string(i ? ", " : "") + masks[i].c_str();
    return text + (count > kMaxDuplicates ? ", ...)" : ")");
}

}  // namespace

std::string search_incompleteness(const SearchResult& r, CommandKind kind) {
    std::string why;
    for (SearchDoubt doubt : search_verdict(kind, r).reasons) {
        if (!why.empty()) why += "; ";
        switch (doubt) {
            case SearchDoubt::empty_branches:
                why += std::to_string(r.empty_branch_count) + (r.empty_branch_count == 1 ? " mask" : " masks") +
                       " answered without a device";
                break;
            case SearchDoubt::mute_devices:
                why += counted_masks(r.mute_count, r.mute, "device", "devices",
                                     "acknowledged the selection of its whole address and sent no data");
                break;
            case SearchDoubt::collided_masks:
                why += counted_masks(r.collided_count, r.collided, "mask", "masks",
                                     "drew colliding data (two or more devices) with fewer found below");
                break;
            case SearchDoubt::branches_cut:
                why += std::to_string(r.branches_cut) + (r.branches_cut == 1 ? " collision was" : " collisions were") +
                       " not walked: the line gave more collisions than a bus of devices makes";
                break;
            case SearchDoubt::unread_addresses:
                why += std::to_string(r.unread_count) + (r.unread_count == 1 ? " address" : " addresses") +
                       " answered without a device to list";
                break;
            case SearchDoubt::last_try_answers:
                why += last_try_text(r.last_try_answers);
                break;
        }
    }
    if (!why.empty() && r.hex_digits_seen) why += "; answers named numbers with a..e: try --hex-digits";
    return why;
}

namespace {

constexpr auto kPollInterval = std::chrono::milliseconds(50);

// What the walk varies at its level: a digit of the number, then the mask bytes.
std::string level_name(int level) {
    static constexpr const char* kBytes[] = {"manufacturer", "manufacturer", "version", "medium"};
    if (level >= 0 && level < 8) return "digit " + std::to_string(level + 1);
    if (level >= 8 && level < 12) return kBytes[level - 8];
    return "?";
}

// What the scan says of an address that answered without a device it could list, by reason.
struct UnreadText {
    UnreadReason reason;
    const char* text;
};
constexpr UnreadText kUnreadTexts[] = {
    {UnreadReason::no_data, "answers SND_NKE but sends no data"},
    {UnreadReason::garbled, "answers with errors every time: more than one device there? find them with search"},
    {UnreadReason::not_a_device, "answers with a telegram that names no manufacturer: noise, or no M-Bus device"},
    {UnreadReason::unconfirmed,
     "but no device acknowledges that secondary address: answers of several devices merged? find them with search"},
};
static_assert(std::size(kUnreadTexts) == kUnreadReasons, "a text for every reason");

const char* unread_text(UnreadReason reason) {
    for (const UnreadText& t : kUnreadTexts) {
        if (t.reason == reason) return t.text;
    }
    return "answers without a device to list";
}

const char* state_name(int state) {
    static constexpr const char* kNames[] = {"starting", "searching", "ended"};
    return state >= kSearchNotStarted && state <= kSearchEnded ? kNames[state] : "?";
}

// Follows the published search from the main thread, as the window's timer does.
class SearchPrinter {
public:
    SearchPrinter(const CommandBlock& block, std::ostream& out, std::ostream& err, bool progress, SearchOutput output)
        : out_(out),
          err_(err),
          progress_(progress),
          output_(output),
          is_walk_(block.kind == CommandKind::search),
          start_ms_(monotonic_ms()) {
        follower_.follow(&block);
    }

    void update() {
        const SearchNews news = follower_.look();
        const bool hits = !news.hits.empty() || !news.beyond_table.empty();
        if (hits) clear_progress();
        for (const SearchHit& hit : news.hits) print_hit(hit.secondary.c_str(), hit.primary.c_str());
        for (const SearchHit& hit : news.beyond_table) print_hit(hit.secondary.c_str(), hit.primary.c_str());
        if (hits) out_.flush();
        for (const std::string& shared : news.duplicates) {
            clear_progress();
            err_ << "tarvo-cli: several devices answer as " << cp1252_to_utf8(shared.c_str())
                 << ": they cannot be told apart; read them by primary address\n"
                 << std::flush;
        }
        for (const std::string& mask : news.empty_branches) {
            clear_progress();
            err_ << "tarvo-cli: mask " << mask << " answered, but no device was found under it\n" << std::flush;
        }
        for (const UnreadAddress& u : news.unread) {
            clear_progress();
            err_ << "tarvo-cli: address " << u.address << ' ';
            if (u.reason == UnreadReason::unconfirmed) err_ << "answers as " << cp1252_to_utf8(u.secondary.c_str()) << ", ";
            err_ << unread_text(u.reason) << '\n' << std::flush;
        }
        const SearchResult& r = follower_.last();
        if (progress_ && r.search_state == kSearchRunning) {
            err_ << "\r\033[K" << state_name(r.search_state);
            if (is_walk_) {
                err_ << "  mask " << r.search_mask_text.c_str() << "  at " << level_name(r.search_level);
            } else {
                err_ << "  address " << r.scan_address;
            }
            err_ << "  found " << r.found_count << std::flush;
            shown_ = true;
        }
    }

    // stopped: what ended the search early (the line's fault), or nullptr. round_trip_ms: the
    // gateway's, added to the fast timing's answer windows; -1 for none.
    void finish(const char* stopped, int round_trip_ms) {
        clear_progress();
        const SearchResult& r = follower_.last();
        if (output_ == SearchOutput::json_lines) {
            nlohmann::ordered_json summary;
            summary["format"] = kJsonFormat;
            summary["found"] = r.found_count;
            summary["probes"] = r.probes;
            summary["repeated"] = r.repeated_probes;
            summary["answered_on_repeat"] = r.answered_on_repeat;
            summary["repeats_cause"] = repeat_cause_name(r.repeat_cause);
            summary["repeats_from"] = r.repeat_cause == RepeatCause::none ? nlohmann::ordered_json(nullptr)
                                                                          : nlohmann::ordered_json(r.repeats_from_probe);
            summary["probed_again"] = r.probed_again;
            summary["answered_again"] = r.answered_again;
            summary["last_try_answers"] = r.last_try_answers;
            summary["seconds"] = seconds_since_start();
            summary["aborted"] = interrupted();
            summary["incomplete"] = incomplete();
            summary["stopped"] = stopped ? nlohmann::ordered_json(stopped) : nlohmann::ordered_json(nullptr);
            if (!is_walk_) {
                summary["unread"] = r.unread_count;
                nlohmann::ordered_json addresses = nlohmann::ordered_json::array();
                for (int i = 0; i < r.unread_count && i < kMaxUnreadAddresses; ++i) addresses.push_back(r.unread[i].address);
                summary["unread_addresses"] = addresses;
            }
            out_ << summary.dump() << '\n' << std::flush;
        }
        const char* devices = r.found_count == 1 ? " device" : " devices";
        if (stopped) {
            err_ << "tarvo-cli: " << (is_walk_ ? "search" : "scan") << " stopped after " << r.found_count << devices;
            if (!is_walk_) err_ << " at address " << r.scan_address;
            err_ << ": " << stopped << "\n" << std::flush;
            return;
        }
        err_ << "tarvo-cli: " << (interrupted() ? "search aborted, " : "") << r.found_count << devices << " found";
        if (r.found_count > kMaxSlaves) err_ << " (the result table keeps " << kMaxSlaves << ")";
        if (r.repeated_probes > 0) {
            err_ << "; " << r.repeated_probes << (r.repeated_probes == 1 ? " silent probe" : " silent probes")
                 << " sent again, " << r.answered_on_repeat << " answered only then";
        }
        if (r.repeat_cause != RepeatCause::none && r.repeat_cause != RepeatCause::always) {
            err_ << "; repeats on from probe " << r.repeats_from_probe << " after " << repeat_cause_text(r.repeat_cause)
                 << "; at the end " << r.probed_again
                 << (r.probed_again == 1 ? " silent probe was probed again, " : " silent probes were probed again, ")
                 << r.answered_again << " answered";
        }
        if (round_trip_ms >= 0) err_ << "; the gateway's round trip of " << round_trip_ms << " ms added to every answer window";
        err_ << "\n";
        if (incomplete()) {
            err_ << "tarvo-cli: the " << (is_walk_ ? "search" : "scan") << " may be incomplete: " << incompleteness()
                 << "\n";
        }
        err_ << std::flush;
    }

    int found() const { return follower_.last().found_count; }
    bool incomplete() const { return follower_.verdict().incomplete; }

private:
    std::string incompleteness() const {
        return search_incompleteness(follower_.last(), is_walk_ ? CommandKind::search : CommandKind::primary_scan);
    }
    void print_hit(const char* secondary, const char* primary) {
        if (output_ == SearchOutput::text) {
            out_ << cp1252_to_utf8(secondary) << ' ' << cp1252_to_utf8(primary) << '\n';
            return;
        }
        nlohmann::ordered_json hit;
        hit["format"] = kJsonFormat;
        hit["secondary"] = cp1252_to_utf8(secondary);
        int number = 0;
        if (read_leading_int(primary, number)) {
            hit["primary"] = number;
        } else {
            hit["primary"] = nullptr;
        }
        hit["found_after_s"] = seconds_since_start();
        out_ << hit.dump() << '\n';
    }
    // Milliseconds kept: the hits are seen at the printer's polls.
    double seconds_since_start() const { return static_cast<double>(monotonic_ms() - start_ms_) / 1000.0; }
    void clear_progress() {
        if (!shown_) return;
        err_ << "\r\033[K" << std::flush;
        shown_ = false;
    }

    std::ostream& out_;
    std::ostream& err_;
    bool progress_;
    SearchOutput output_;
    bool is_walk_;  // the secondary-address walk, which has levels
    int64_t start_ms_;
    bool shown_ = false;
    SearchFollower follower_;
};

// Either search on an open line, followed as the window's timer follows it.
int follow_search(SerialHandle port, int baud, CommandKind command, int parameter, std::ostream& out,
                  std::ostream& err, bool progress, const BusSettings& settings, SearchOutput output) {
    auto block = std::make_unique<CommandBlock>();
    block->port = port;
    block->baud_rate = baud;
    apply_bus_settings(*block, settings);
    set_command(*block, command);
    block->parameter = parameter;
    block->stop = interrupt_stop_token();

    std::atomic<bool> done{false};
    std::thread worker([&] {
        run_command(*block);
        done = true;
    });
    SearchPrinter printer(*block, out, err, progress, output);
    while (!done) {
        printer.update();
        // Real time: the injected clock is the bus's, and a test's virtual clock would move
        // the worker's time from this thread.
        std::this_thread::sleep_for(kPollInterval);
    }
    worker.join();
    printer.update();
    const char* stopped = line_fault_text(block->outcome.line_fault, port);
    printer.finish(stopped, block->timing == TimingMode::fast ? serial_network_round_trip_ms(port) : -1);
    if (interrupted()) return kExitInterrupted;
    return printer.found() > 0 && !stopped && !printer.incomplete() ? 0 : 1;
}

int follow_on_bus(const BusOptions& options, CommandKind command, int parameter, SearchOutput output) {
    OpenBus bus = open_bus(options);
    if (!bus.port) return 1;
    install_interrupt_handler("\ntarvo-cli: stopping after the current probe (Ctrl-C again quits at once)\n");
    int status = follow_search(bus.port, bus.baud, command, parameter, std::cout, std::cerr, stderr_is_terminal(),
                               bus.settings, output);
    remove_interrupt_handler();
    serial_close(bus.port);
    if (status == 1) note_line_used(bus);
    return status;
}

}  // namespace

int search_on(SerialHandle port, int baud, std::ostream& out, std::ostream& err, bool progress,
              const BusSettings& settings, SearchOutput output) {
    return follow_search(port, baud, CommandKind::search, 0, out, err, progress, settings, output);
}

int run_search(const BusOptions& options, SearchOutput output) {
    return follow_on_bus(options, CommandKind::search, 0, output);
}

int scan_primary_on(SerialHandle port, int baud, int first, int last, std::ostream& out, std::ostream& err,
                    bool progress, const BusSettings& settings, SearchOutput output, bool full) {
    return follow_search(port, baud, CommandKind::primary_scan, primary_scan_parameter(first, last, full), out, err,
                         progress, settings, output);
}

int run_scan_primary(const BusOptions& options, int first, int last, SearchOutput output, bool full) {
    if (first > last) {
        std::cerr << "tarvo-cli: --from " << first << " lies above --to " << last << "; give a range such as --from 0 --to 250\n";
        return 2;
    }
    return follow_on_bus(options, CommandKind::primary_scan, primary_scan_parameter(first, last, full), output);
}

namespace {

struct SearchCommandOptions {
    bool json_lines = false;
    int first = kLowestPrimary;
    int last = kHighestPrimary;
    bool full = false;
};
SearchCommandOptions& search_options() {
    static SearchCommandOptions options;
    return options;
}
constexpr const char* kJsonLinesHelp = "one JSON object per hit as it is found, then a summary object";

SearchOutput search_output() { return search_options().json_lines ? SearchOutput::json_lines : SearchOutput::text; }

void add_search_command_options(CLI::App& command, CliShared& shared) {
    command.add_flag("--json-lines", search_options().json_lines, kJsonLinesHelp);
    add_bus_options(command, shared.bus);
    add_search_options(command, shared.bus);
    command.add_flag("--thorough", shared.bus.thorough,
                     "also probe the numbers beside each hit under a wildcard, where a batch's answers may have merged");
}

int run_search_command(CliShared& shared) { return run_search(shared.bus, search_output()); }

void add_scan_options(CLI::App& command, CliShared& shared) {
    SearchCommandOptions& o = search_options();
    command.add_option("--from", o.first, "first primary address, 0..250 (default 0)")
        ->option_text("N")
        ->check(whole_number_in(kLowestPrimary, kHighestPrimary, "a primary address"));
    command.add_option("--to", o.last, "last primary address, 0..250 (default 250)")
        ->option_text("N")
        ->check(whole_number_in(kLowestPrimary, kHighestPrimary, "a primary address"));
    command.add_flag("--json-lines", o.json_lines, kJsonLinesHelp);
    command.add_flag("--full", o.full, "send REQ_UD2 also where SND_NKE is silent, for devices that answer only that");
    add_bus_options(command, shared.bus);
}

int run_scan_command(CliShared& shared) {
    const SearchCommandOptions& o = search_options();
    return run_scan_primary(shared.bus, o.first, o.last, search_output(), o.full);
}

}  // namespace

const CliCommand kSearchCommand = {"search", "find every device by its secondary address", add_search_command_options,
                                   run_search_command, true};
const CliCommand kScanPrimaryCommand = {"scan-primary",
                                        "find devices by primary address (SND_NKE, then REQ_UD2 where it was answered)",
                                        add_scan_options, run_scan_command, true};
