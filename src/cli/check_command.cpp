#include <iostream>

#include "cli/cli_command.h"
#include "cli/commissioning_commands.h"
#include "cli/interrupt.h"
#include "cli/setting_command.h"
#include "platform/console.h"
#include "cli/typed_output.h"
#include "mbus/commissioning/check.h"

namespace {

nlohmann::ordered_json number_or_null(int value, int absent) {
    return value == absent ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(value);
}

// One line per difference: what was expected and what the bus shows.
std::string difference_text(const CheckEntry& e, const std::string& rates) {
    std::string expected = "expected at primary " + std::to_string(e.expected_primary) + ", " +
                           std::to_string(e.expected_baud) + " bit/s";
    switch (e.status) {
        case CheckStatus::present: return "";
        case CheckStatus::moved: return "moved: answers at primary " + std::to_string(e.primary) + ", " + expected;
        case CheckStatus::other_rate:
            return "other rate: answers at " + std::to_string(e.baud) + " bit/s (primary " + std::to_string(e.primary) +
                   "), " + expected;
        case CheckStatus::missing: return "missing: answers at none of " + rates + ", " + expected;
        case CheckStatus::unexpected:
            return "unexpected: not in the inventory, answers at primary " + std::to_string(e.primary) + ", " +
                   std::to_string(e.baud) + " bit/s";
        case CheckStatus::not_checked: return "not checked: the check was stopped";
    }
    return "";
}

void print_check(const CheckResult& r, const Inventory& expected, const CommissioningOptions& options,
                 std::ostream& out) {
    if (!options.json) {
        const std::string rates = rates_text(inventory_rates(expected));
        for (const CheckEntry& e : r.entries) {
            if (e.status != CheckStatus::present) out << e.secondary << ' ' << difference_text(e, rates) << "\n";
        }
        return;
    }
    nlohmann::ordered_json devices = nlohmann::ordered_json::array();
    for (const CheckEntry& e : r.entries) {
        devices.push_back({{"secondary", e.secondary},
                           {"status", check_status_name(e.status)},
                           {"expected_primary", number_or_null(e.expected_primary, -1)},
                           {"expected_baud", number_or_null(e.expected_baud, 0)},
                           {"primary", number_or_null(e.primary, -1)},
                           {"baud", number_or_null(e.baud, 0)}});
    }
    print_json_document(out, {{"format", kInventoryFormat},
                              {"expect", options.expect},
                              {"exact", r.exact()},
                              {"aborted", r.aborted},
                              {"devices", devices}});
}

}  // namespace

int check_on(BusLine& line, const CommissioningOptions& options, std::ostream& out, std::ostream& err, bool terminal) {
    Inventory expected;
    if (!load_inventory(options.expect, expected, err)) return kExitUsage;
    RunFollower follower(err, terminal, "");
    CheckResult result = check_bus(line, expected, options.search, follower.control());
    follower.clear();
    print_check(result, expected, options, out);
    out.flush();
    int as_expected = 0, differences = 0;
    // A device the run did not reach is no difference: the stop or the lost line says why.
    for (const CheckEntry& e : result.entries) {
        if (e.status != CheckStatus::not_checked) (e.status == CheckStatus::present ? as_expected : differences) += 1;
    }
    if (result.line_lost) err << "tarvo-cli: " << line_loss_text(result.line_lost) << "\n";
    err << "tarvo-cli: " << (result.aborted ? "check aborted, " : "") << as_expected << " of "
        << expected.devices.size() << " devices as expected"
        << (differences ? ", " + std::to_string(differences) + (differences == 1 ? " difference" : " differences") : "")
        << (result.exact() ? ": the bus is as the inventory expects" : "") << "\n";
    if (interrupted()) return kExitInterrupted;
    return result.exact() ? 0 : 1;
}

int run_check(BusOptions& bus, const CommissioningOptions& options) {
    return run_on_bus(bus, options, check_on, kExchangeInterruptMessage);
}

namespace {

int run_check_command(CliShared& shared) { return run_check(shared.bus, shared.commissioning); }

}  // namespace

const CliCommand kCheckCommand = {"check", "compare the bus with an inventory, device by device", add_check_options,
                                  run_check_command, true};
