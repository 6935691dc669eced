// The data readout: reset, select, then REQ_UD2 with alternating FCB while more records follow.
#include "mbus/commands/readout.h"

#include "mbus/commands/executor_state.h"
#include "mbus/link/telegrams.h"
#include "mbus/link/transact.h"
#include "platform/debug.h"

namespace {

struct ReadoutCounters {
    int telegrams = 0;
    int rows = 0;
    int fcb = 1;
};

// Decodes every record of the telegram in the link; stores them while the table has room.
void take_records(const LinkContext& link, const RecordSpan* spans, int count,
                  ReadoutCounters& counters, ReadoutResult& result) {
    for (int k = 0; k < count; ++k) {
        RecordRow row{};
        decode_record(k, spans, link.rx, link.rx_length, &row.description, &row.unit, &row.value,
                      &row.record_info);
        debug_format("%d/%d\t%s\t%s\t%s \n", counters.telegrams, k + 1, row.description.c_str(),
                     row.unit.c_str(), row.value.c_str());
        debug_format("%s\n", row.record_info.c_str());
        row.telegram_number = counters.telegrams;
        row.record_number = k + 1;
        if (counters.rows < kMaxRows) result.rows[counters.rows++] = row;
    }
}

// A device that announces more records in every telegram would keep the readout busy for
// ever; it ends once the table is full or after kMaxReadoutTelegrams telegrams.
bool reached_readout_bounds(const ReadoutCounters& counters, const char* secondary) {
    if (counters.rows >= kMaxRows) {
        debug_format("GET_DATA: record table full (%d rows) after data-telegram %d from slave %s, "
                     "no further telegrams requested",
                     kMaxRows, counters.telegrams, secondary);
        return true;
    }
    if (counters.telegrams >= kMaxReadoutTelegrams) {
        debug_format("GET_DATA: %d data-telegrams read from slave %s, no further telegrams requested",
                     counters.telegrams, secondary);
        return true;
    }
    return false;
}

}  // namespace

void run_readout(CommandBlock& block, ExecutorState& state) {
    LinkContext& link = state.link;
    ReadoutResult& result = state.working.readout;
    result = ReadoutResult{};
    const char* secondary = block.secondary_address.c_str();
    ReadoutCounters counters;
    bool valid = true;

    build_snd_nke(link, kAddressBroadcast);
    transact(link);
    build_select_secondary(link, secondary, nullptr);
    transact(link);

    for (;;) {
        build_req_ud2(link, kAddressSelected, counters.fcb);
        transact(link);
        if (!check_ud2(link).ok()) {
            valid = false;
            break;
        }
        HeaderTexts header{};
        decode_header(link.rx, link.rx_length, header);
        debug_format("secAdr = %s   primAdr = %s   access = %s   status = %s\n",
                     header.secondary_address.c_str(), header.primary_address.c_str(),
                     header.access_number.c_str(), header.status.c_str());
        result.header = header;

        RecordSpan spans[kRecordSpanCapacity];
        int count = 0;
        bool more = split_records(link.rx, link.rx_length, spans, kRecordSpanCapacity, count);
        ++counters.telegrams;
        bool limit_reached = block.parameter > 0 && counters.telegrams >= block.parameter;
        take_records(link, spans, count, counters, result);
        counters.fcb = counters.fcb ? 0 : 1;
        if (!more || limit_reached) break;
        if (reached_readout_bounds(counters, secondary)) break;
    }

    if (valid) {
        debug_format("GET_DATA: got %d data-telegram(s) from slave %s", counters.telegrams, secondary);
    } else {
        debug_format("GET_DATA: data-telegram %d from slave %s invalid", counters.telegrams + 1, secondary);
    }
    state.readout = {valid, counters.telegrams};
    block.result.readout = result;
}
