#pragma once
// The survey: a secondary search at each rate in turn, every device listed with the rate it
// answered at, and what stands in the way of reading the bus by primary address.
#include <string>
#include <vector>

#include "mbus/commissioning/bus_line.h"
#include "mbus/commissioning/inventory.h"

struct SurveyResult {
    Inventory inventory;  // every device once, at the first rate it answered at
    bool aborted = false;
    LineLoss line_lost;  // the line failed or a rate could not be had: the rates after it were not searched
    std::vector<int> incomplete_rates;  // rates whose search saw signs of devices it did not find
    std::vector<SearchResult> incomplete_searches;  // their searches' results, in the same order: the reasons
    std::vector<int> rates_searched;

    struct SharedPrimary {
        int primary = 0;
        std::vector<std::string> secondaries;
    };
    std::vector<SharedPrimary> shared_primaries;  // held by more than one device
    struct SeveralRates {
        std::string secondary;
        std::vector<int> rates;
    };
    std::vector<SeveralRates> several_rates;  // the same secondary address at two rates or more
    std::vector<std::string> shared_secondaries;  // several devices answer as one (the search says)
    int common_rate = 0;                  // the rate most devices use (the lower one on a tie)
    std::vector<std::string> off_rate;    // devices at another rate than that
    int probes = 0;
};

// The rates a survey searches unless told others: the line's own, 2400 and 9600 bit/s.
std::vector<int> default_survey_rates(int line_rate);
// Searches at each rate given (in that order); the line ends at the last rate searched.
SurveyResult survey_bus(BusLine& line, const std::vector<int>& rates, const Control& control);

// Notes of the devices already in an earlier inventory, carried into a new one.
void keep_notes(Inventory& into, const Inventory& from);
// The notes, and every device of the earlier inventory not found now, kept marked "not found".
void keep_earlier(Inventory& into, const Inventory& from);
