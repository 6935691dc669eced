// The data readout: reset, select, then REQ_UD2 with alternating FCB while more records follow.
#include "mbus/commands/readout.h"

#include <cstring>

#include "mbus/commands/executor_state.h"
#include "mbus/commands/readout_export.h"
#include "mbus/link/telegrams.h"
#include "mbus/link/transact.h"
#include "platform/debug.h"

namespace {

static_assert(kMaxReadoutTelegrams <= kMaxTelegrams, "every telegram of a readout is kept");
static_assert(sizeof(ReceivedTelegram::bytes) >= kMaxFrameLength, "every valid frame is kept whole");

struct ReadoutCounters {
    int telegrams = 0;
    int rows = 0;
    int fcb = 1;
};

// The rows of a kept telegram, each on the debug channel, stored while the table has room.
void take_records(const ReceivedTelegram& telegram, ReadoutCounters& counters, ReadoutResult& result) {
    for_each_row(telegram, counters.telegrams, [&](const RecordRow& row) {
        debug_format("%d/%d\t%s\t%s\t%s \n", row.telegram_number, row.record_number, row.description.c_str(),
                     row.unit.c_str(), row.value.c_str());
        debug_format("%s\n", row.record_info.c_str());
        if (counters.rows < kMaxRows) result.rows[counters.rows++] = row;
    });
}

// A valid frame is never longer than kMaxFrameLength (check_ud2 holds L + 6 = length).
void keep(const LinkContext& link, ReceivedTelegram& telegram) {
    telegram.length = link.rx_length < kMaxFrameLength ? link.rx_length : kMaxFrameLength;
    std::memcpy(telegram.bytes, link.rx, static_cast<std::size_t>(telegram.length));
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

namespace {

// REQ_UD2 to the address with alternating FCB until the device announces no further
// telegram, an answer fails the check, or a bound is reached. limit > 0: at most that many
// telegrams.
void read_telegrams(CommandBlock& block, ExecutorState& state, uint8_t address, int limit, const char* device) {
    LinkContext& link = state.link;
    ReadoutResult& result = state.working.readout;
    ReadoutCounters counters;
    bool valid = true;
    bool cut_short = false;
    const int retries = block.retries < 0 ? 0 : block.retries;

    for (int silent = 0;;) {
        build_req_ud2(link, address, counters.fcb);
        transact(link);
        // The same FCB again: the device has not seen the request, or its answer was lost and
        // it repeats that answer.
        if (link.rx_length == 0 && silent < retries && link.fault == LineFault::none) {
            ++silent;
            debug_format("GET_DATA: no answer from slave %s, REQ_UD2 sent again", device);
            continue;
        }
        silent = 0;
        if (!check_ud2(link, DataHeaders::any).ok()) {
            valid = false;
            keep(link, result.refused);
            break;
        }
        // The bounds end the readout before the store is full (kMaxReadoutTelegrams).
        ReceivedTelegram& kept = result.telegrams[result.telegram_count++];
        keep(link, kept);
        HeaderTexts header{};
        decode_header(kept.bytes, kept.length, header);
        debug_format("secAdr = %s   primAdr = %s   access = %s   status = %s\n",
                     header.secondary_address.c_str(), header.primary_address.c_str(),
                     header.access_number.c_str(), header.status.c_str());
        result.header = header;

        ++counters.telegrams;
        const bool more = more_records_follow(kept);
        const bool limit_reached = limit > 0 && counters.telegrams >= limit;
        take_records(kept, counters, result);
        counters.fcb = counters.fcb ? 0 : 1;
        if (!more || limit_reached) break;
        if (reached_readout_bounds(counters, device)) {
            cut_short = true;
            break;
        }
    }

    if (valid) {
        debug_format("GET_DATA: got %d data-telegram(s) from slave %s", counters.telegrams, device);
    } else {
        debug_format("GET_DATA: data-telegram %d from slave %s invalid", counters.telegrams + 1, device);
    }
    state.readout = {valid, counters.telegrams, counters.rows, cut_short};
    block.result.readout = result;
}

}  // namespace

void run_readout(CommandBlock& block, ExecutorState& state) {
    state.working.readout = ReadoutResult{};
    const char* secondary = block.secondary_address.c_str();
    build_snd_nke(state.link, kAddressBroadcast);
    transact(state.link);
    build_select_secondary(state.link, secondary, nullptr);
    transact(state.link);
    send_before_readout(block.user_data, state.link, kAddressSelected, state.user_data);
    read_telegrams(block, state, kAddressSelected, block.parameter, secondary);
}

namespace {

// Two devices at one address answer together, and their answers may merge into frames that
// pass every check and name a number neither has. Only a device with that number
// acknowledges its selection.
bool named_device_answers(CommandBlock& block, ExecutorState& state) {
    const char* secondary = block.result.readout.header.secondary_address.c_str();
    build_select_secondary(state.link, secondary, nullptr);
    const int retries = block.retries < 0 ? 0 : block.retries;
    AnswerKind answer = no_answer;
    for (int sent = 0; answer == no_answer && sent <= retries && state.link.fault == LineFault::none; ++sent) {
        transact(state.link);
        answer = classify_answer(state.link);
    }
    debug_format("GET_DATA_PRIMARY: selection of %s, the number the answer names: %s", secondary,
                 answer == acknowledged ? "acknowledged" : "not acknowledged, several devices answered together");
    return answer == acknowledged;
}

}  // namespace

void run_readout_primary(CommandBlock& block, ExecutorState& state) {
    state.working.readout = ReadoutResult{};
    state.readout = {false, 0};
    const bool confirm = (block.parameter & kConfirmPrimaryAnswer) != 0;
    const int primary = block.parameter & ~kConfirmPrimaryAnswer;
    if (primary < 0 || primary > kMaxReadablePrimaryAddress) {
        debug_format("GET_DATA_PRIMARY: %d is no primary address (0..%d)", primary, kMaxReadablePrimaryAddress);
        block.result.readout = state.working.readout;
        return;
    }
    auto address = static_cast<uint8_t>(primary);
    Text32 device;
    device.format("at primary address %d", primary);
    build_snd_nke(state.link, address);
    transact(state.link);
    send_before_readout(block.user_data, state.link, address, state.user_data);
    read_telegrams(block, state, address, 0, device.c_str());
    if (confirm && state.readout.telegrams > 0 && state.link.fault == LineFault::none) {
        state.readout.merged = !named_device_answers(block, state);
    }
}
