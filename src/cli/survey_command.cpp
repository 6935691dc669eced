#include <iostream>

#include "cli/commissioning_commands.h"
#include "cli/interrupt.h"
#include "cli/setting_command.h"
#include "platform/console.h"
#include "cli/typed_output.h"
#include "mbus/commissioning/survey.h"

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
    for (int rate : r.incomplete_rates) {
        err << "tarvo-cli: the search at " << rate
            << " bit/s may be incomplete: masks answered without a device, or answers came only on a last try; survey again, or try --hex-digits\n";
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

}  // namespace

int survey_on(BusLine& line, const CommissioningOptions& options, std::ostream& out, std::ostream& err, bool terminal) {
    if (output_refused(options, err)) return kExitUsage;
    std::vector<int> rates;
    if (!survey_rates(options.rates, line.baud, rates, err)) return kExitUsage;
    // The notes of an earlier file are kept; a file that is no inventory is not replaced.
    Inventory earlier;
    const bool have_earlier = !options.out.empty() && file_exists(options.out);
    if (have_earlier && !load_inventory(options.out, earlier, err)) {
        err << "tarvo-cli: the survey would replace it; move it away or name another --out\n";
        return kExitUsage;
    }
    RunFollower follower(err, terminal, options.out);
    SurveyResult result = survey_bus(line, rates, follower.control());
    follower.clear();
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
