#pragma once
#include <ostream>

#include "cli/bus_options.h"

// Searches the bus, printing each hit as it is found. Exit status 0 when a device was found,
// 1 when none answered, 130 after Ctrl-C (the hits found so far are printed all the same).
int run_search(const BusOptions& options);

// The search on an open line: hits on out ("SECONDARY PRIMARY" a line), the progress line and
// the summary on err (the progress line only when progress is set, for a terminal).
int search_on(SerialHandle port, int baud, std::ostream& out, std::ostream& err, bool progress,
              const BusSettings& settings = {});

// The primary-address scan of first..last (0..250), printed as the search is. Exit status 2
// for a range that runs backwards.
int run_scan_primary(const BusOptions& options, int first, int last);
int scan_primary_on(SerialHandle port, int baud, int first, int last, std::ostream& out, std::ostream& err,
                    bool progress, const BusSettings& settings = {});
