// The primary-address scan: every address of a range in turn, SND_NKE then REQ_UD2. It finds
// devices that a secondary search misses (slow wildcard handling), and reports the same way.
#include "mbus/commands/primary_scan.h"

#include "mbus/commands/executor_state.h"
#include "mbus/commands/search.h"
#include "mbus/link/telegrams.h"
#include "mbus/link/transact.h"
#include "platform/debug.h"

namespace {

// One address: the device's RSP_UD in the link, or false. A silent REQ_UD2 is sent again up to
// retries times, as the search repeats its silent probes. An answer that fails the check is
// asked for once more (a disturbed byte); failing again, it is most often two devices at one
// address answering together, and neither is listed.
bool read_at(LinkContext& link, int address, int retries) {
    build_snd_nke(link, address);
    transact(link);
    int received = 0;
    for (int silent = 0, failed = 0; failed < 2;) {
        build_req_ud2(link, address, 1);
        transact(link);
        if (link.rx_length == 0) {
            if (++silent > retries) return false;
            continue;
        }
        if (check_ud2(link).ok()) {
            if (answer_has_manufacturer(link)) return true;
            debug_format("PRIMARY_SCAN: address %d: an answer with manufacturer field %02X%02X is no device", address,
                         link.rx[12], link.rx[11]);
            return false;
        }
        received += link.rx_length;
        ++failed;
    }
    debug_format("PRIMARY_SCAN: address %d answers with errors (%d bytes), more than one device there?", address,
                 received);
    return false;
}

}  // namespace

void run_primary_scan(CommandBlock& block, ExecutorState& state) {
    int first = primary_scan_first(block.parameter);
    int last = primary_scan_last(block.parameter);
    if (last > kHighestPrimary) last = kHighestPrimary;
    debug_format("PRIMARY_SCAN: started, addresses %d..%d", first, last);
    SearchResult& result = state.working.search;
    result = SearchResult{};
    for (int address = first; address <= last; ++address) {
        result.scan_address = address;
        result.last_secondary_address.clear();
        result.last_primary_address.clear();
        ++result.probes;
        if (read_at(state.link, address, block.retries < 0 ? 0 : block.retries)) {
            Text32 header_primary;
            format_secondary_address(state.link.rx, state.link.rx_length, result.last_secondary_address, header_primary);
            // The address that reached the device is the one to list and to use again.
            result.last_primary_address.format("%d", address);
            debug_format("PRIMARY_SCAN: found %s   %d", result.last_secondary_address.c_str(), address);
            add_found_device(result);
        }
        result.search_state = kSearchRunning;
        publish_search(block, result);
        if (abort_requested.exchange(0) != 0) break;
        if (state.link.fault != LineFault::none) {
            // Each address left would cost its full wait on a line that carries nothing.
            debug_format("PRIMARY_SCAN: the line is unusable, scan ended at address %d", address);
            break;
        }
    }
    result.search_state = kSearchEnded;
    publish_search(block, result);
    debug_line("PRIMARY_SCAN: finished");
}
