/*
 * Searches one bus line at rate after rate and merges the hits into a single inventory in which a
 * secondary address stands once. survey_bus sets the rate, then search_at_rate runs the search and
 * adds its hits, collecting the rates of each device in rates_of, a map that lives for one survey.
 * When the loop ends, for whatever reason, find_conflicts compares what was gathered so far.
 * Merging with an earlier inventory is a separate step, through keep_notes or keep_earlier.
 */
#include "mbus/commissioning/survey.h"

#include <algorithm>
#include <map>

#include "mbus/commands/search.h"
#include "mbus/commands/search_follower.h"
#include "platform/profile.h"
#include "platform/wall_clock.h"

namespace {

// One search at the line's rate; its hits join the result.
void search_at_rate(BusLine& line, SurveyResult& result, std::map<std::string, std::vector<int>>& rates_of,
                    const Control& control, int step, int of) {
    auto block = line_block(line, CommandKind::search);
    block->stop = control.stop;
    // New meters of one batch answer a wildcard together: an inventory must not lose one.
    block->siblings = 1;
    Progress p;
    p.phase = Phase::searching;
    p.step = step;
    p.of = of;
    p.baud = line.baud;
    p.search = block.get();
    report(control, p);
    run_command(*block);
    p.ended = true;
    report(control, p);

    SearchResult found;
    {
        std::lock_guard<std::mutex> lock(search_publication_lock());
        found = block->result.search;
    }
    result.probes += found.probes;
    if (search_verdict(CommandKind::search, found).incomplete) {
        result.incomplete_rates.push_back(line.baud);
        result.incomplete_searches.push_back(found);
    }
    // step counts from 1, so step - 1 is the number of rates finished before this one: a loss at
    // step 2 of 3 reports 1. Hits gathered before the loss are still listed below.
    if (line_lost(block->outcome)) result.line_lost = line_loss(*block, Phase::searching, step - 1, of);
    for (int i = 0; i < std::min(found.found_count, kMaxSlaves); ++i) {
        std::string secondary = found.found_secondary[i].c_str();
        std::vector<int>& rates = rates_of[secondary];
        rates.push_back(line.baud);
        // The first hit makes the device; a later one only lengthens its rate list. Found at 2400
        // and then at 9600, it stays listed with baud 2400 and its rates become {2400, 9600}.
        if (rates.size() > 1) continue;
        InventoryDevice device;
        device.secondary = secondary;
        parse_leading_int(found.found_primary[i].c_str(), device.primary);
        device.baud = line.baud;
        device.kind = inventory_kind_of(secondary);
        result.inventory.devices.push_back(device);
    }
    for (int i = 0; i < std::min(found.duplicate_count, kMaxDuplicates); ++i) {
        std::string secondary = found.duplicates[i].c_str();
        if (std::find(result.shared_secondaries.begin(), result.shared_secondaries.end(), secondary) ==
            result.shared_secondaries.end()) {
            result.shared_secondaries.push_back(secondary);
        }
        // Listed once, marked, so that the file still holds the devices behind it.
        if (find_inventory_device(result.inventory, secondary)) continue;
        rates_of[secondary].push_back(line.baud);
        InventoryDevice device;
        device.secondary = secondary;
        device.baud = line.baud;
        device.kind = inventory_kind_of(secondary);
        device.state = kInventoryDuplicate;
        result.inventory.devices.push_back(device);
    }
}

void find_conflicts(SurveyResult& result, const std::map<std::string, std::vector<int>>& rates_of) {
    const std::vector<InventoryDevice>& devices = result.inventory.devices;
    std::map<int, std::vector<std::string>> by_primary;
    std::map<int, int> per_rate;
    for (const InventoryDevice& d : devices) {
        by_primary[d.primary].push_back(d.secondary);
        ++per_rate[d.baud];
        // at() throws for an unknown key, so search_at_rate must keep entering a secondary in
        // rates_of before it lists the device.
        const std::vector<int>& rates = rates_of.at(d.secondary);
        if (rates.size() > 1) result.several_rates.push_back({d.secondary, rates});
    }
    for (const auto& [primary, secondaries] : by_primary) {
        if (secondaries.size() > 1) result.shared_primaries.push_back({primary, secondaries});
    }
    int most = 0;
    // The map runs from the lowest rate up and only a strictly larger count takes the lead, so
    // three devices at 2400 and three at 9600 give 2400. Without devices common_rate keeps its 0.
    for (const auto& [rate, count] : per_rate) {
        if (count > most) {
            most = count;
            result.common_rate = rate;
        }
    }
    for (const InventoryDevice& d : devices) {
        if (d.baud != result.common_rate) result.off_rate.push_back(d.secondary);
    }
}

}  // namespace

std::vector<int> default_survey_rates(int line_rate) { return {line_rate, 2400, 9600}; }

SurveyResult survey_bus(BusLine& line, const std::vector<int>& rates, const Control& control) {
    SurveyResult result;
    result.inventory.made_at = utc_now_iso8601();
    std::map<std::string, std::vector<int>> rates_of;
    for (std::size_t i = 0; i < rates.size(); ++i) {
        if (stop_requested(control)) {
            result.aborted = true;
            break;
        }
        if (!line_at_rate(line, rates[i])) {
            result.line_lost = rate_loss(rates[i], Phase::searching, static_cast<int>(i), static_cast<int>(rates.size()));
            break;
        }
        search_at_rate(line, result, rates_of, control, static_cast<int>(i) + 1, static_cast<int>(rates.size()));
        // Leaves before the rate is recorded, so a rate on which the line failed is not among
        // rates_searched.
        if (result.line_lost) break;
        result.rates_searched.push_back(rates[i]);
        result.inventory.rates.push_back(rates[i]);
    }
    // A search that the stop ended early has listed only part of its rate.
    if (stop_requested(control)) result.aborted = true;
    find_conflicts(result, rates_of);
    return result;
}

void keep_earlier(Inventory& into, const Inventory& from) {
    keep_notes(into, from);
    for (const InventoryDevice& d : from.devices) {
        // into grows inside this loop, so a secondary that from lists twice is still added once.
        if (find_inventory_device(into, d.secondary)) continue;
        InventoryDevice kept = d;
        kept.state = kInventoryNotFound;
        kept.pending_primary = -1;
        kept.pending_baud = 0;
        into.devices.push_back(kept);
    }
}

// Only note and recipe are carried over, replacing those in into even when the earlier ones are
// empty; address, rate and state stay as newly found.
void keep_notes(Inventory& into, const Inventory& from) {
    for (InventoryDevice& d : into.devices) {
        if (const InventoryDevice* earlier = find_inventory_device(from, d.secondary)) {
            d.note = earlier->note;
            d.recipe = earlier->recipe;
        }
    }
}
