#pragma once
#include <ostream>

#include <string>

#include "cli/bus_options.h"

struct SearchResult;
// Why a search may be incomplete, in words, its reasons joined by "; "; empty when it is not.
std::string search_incompleteness(const SearchResult& result, CommandKind kind = CommandKind::search);

// Hits as "SECONDARY PRIMARY" lines, or one JSON object per hit as it is found
// ({"secondary", "primary", "found_after_s"}) and a summary object at the end
// ({"found", "probes", "seconds", "aborted"}).
enum class SearchOutput { text, json_lines };

// Searches the bus, printing each hit as it is found. Exit status 0 when a device was found,
// 1 when none answered, 130 after Ctrl-C (the hits found so far are printed all the same).
int run_search(const BusOptions& options, SearchOutput output = SearchOutput::text);

// The search on an open line: hits on out, the progress line and the summary line on err (the
// progress line only when progress is set, for a terminal).
int search_on(SerialHandle port, int baud, std::ostream& out, std::ostream& err, bool progress,
              const BusSettings& settings = {}, SearchOutput output = SearchOutput::text);

// The primary-address scan of first..last (0..250), printed as the search is; full sends
// REQ_UD2 also where SND_NKE is silent. An address that answered without a device to list gets
// a line on err and is counted in the summary (JSON: "unread", "unread_addresses"). Exit status
// 0 when a device was found and no such address was met, 1 otherwise (the scan may have hidden
// a device), 2 for a range that runs backwards.
int run_scan_primary(const BusOptions& options, int first, int last, SearchOutput output = SearchOutput::text,
                     bool full = false);
int scan_primary_on(SerialHandle port, int baud, int first, int last, std::ostream& out, std::ostream& err,
                    bool progress, const BusSettings& settings = {}, SearchOutput output = SearchOutput::text,
                    bool full = false);
