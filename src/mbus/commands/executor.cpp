#include <algorithm>
#include <cstring>
#include <memory>

#include "mbus/commands/executor_state.h"
#include "mbus/link/transact.h"
#include "platform/clock.h"
#include "platform/debug.h"
#include "platform/kind_table.h"

std::mutex& search_publication_lock() {
    static std::mutex* lock = new std::mutex;  // never destroyed: a worker may outlive main
    return *lock;
}

namespace {

constexpr CommandEntry kCommandTable[] = {
    {CommandKind::connection_test, "HALLO", run_connection_test, true, false, false, false},
    {CommandKind::search, "SLAVE_SEARCH", run_slave_search, true, false, false, true},
    {CommandKind::readout, "GET_DATA", run_readout, false, true, false, false},
    {CommandKind::set_baud_rate, "SET_BAUDRATE", run_set_baud_rate, true, true, true, false},
    {CommandKind::set_primary_address, "SET_PRIMARY_ADDRESS", run_set_primary_address, true, true, true, false},
    {CommandKind::set_temperature_offset, "SND_UD_SET_TEMP", run_set_temperature_offset, true, true, true, false},
    {CommandKind::set_sensor_type, "SND_UD_SET_SENSOR", run_set_sensor_type, true, true, true, false},
    {CommandKind::primary_scan, "PRIMARY_SCAN", run_primary_scan, false, false, false, true},
    {CommandKind::readout_primary, "GET_DATA_PRIMARY", run_readout_primary, false, false, false, false},
    {CommandKind::application_reset, "APPLICATION_RESET", run_application_reset, true, true, false, false},
    {CommandKind::set_date_time, "SET_DATE_TIME", run_set_date_time, true, true, false, false},
    {CommandKind::send_user_data, "SND_UD", run_send_user_data, true, true, false, false},
};
static_assert(rows_in_kind_order(kCommandTable, kCommandKinds), "kCommandTable is indexed by CommandKind");

// The answer to the last exchange, when its telegram expected a single acknowledgement.
void note_acknowledgement(CommandOutcome& outcome, const LinkContext& link) {
    if (link.answer_mode != single_character) return;
    outcome.acknowledgement_asked = true;
    outcome.answer = classify_answer(link);
}

}  // namespace

const char* response_text(const CommandOutcome& outcome) {
    if (!outcome.acknowledgement_asked) return "";
    switch (outcome.answer) {
        case acknowledged: return "OK";
        case no_answer: return "No Answer";
        case other_answer: break;
    }
    return "Unknown";
}

const CommandEntry& command_entry(CommandKind kind) { return kCommandTable[static_cast<int>(kind)]; }

const CommandEntry* find_command(const char* name) {
    for (const CommandEntry& entry : kCommandTable) {
        if (std::strcmp(name, entry.name) == 0) return &entry;
    }
    return nullptr;
}

void set_command(CommandBlock& block, CommandKind kind) {
    block.kind = kind;
    block.command.set(command_entry(kind).name);
}

bool publishes_search(const CommandBlock& block) { return command_entry(block.kind).publishes; }

void run_command(CommandBlock& block, ExecutorState& state) {
    debug_format("mbus-Param   br:%d   command:%s   secAdr:%s   param:%d", block.baud_rate,
                 block.command.c_str(), block.secondary_address.c_str(), block.parameter);
    state.link = LinkContext{};
    state.link.port = block.port;
    state.link.baud_rate = block.baud_rate;
    state.link.timing = block.timing;
    state.link.extra_wait_ms = block.extra_wait_ms;

    state.readout = ReadoutOutcome{};
    state.user_data = UserDataOutcome{};
    const CommandEntry& entry = command_entry(block.kind);
    begin_fine_timing();
    entry.body(block, state);
    end_fine_timing();
    CommandOutcome outcome{};
    outcome.line_fault = state.link.fault;
    outcome.heard = state.link.rx_length > 0 || state.readout.telegrams > 0;
    outcome.last_answer.length = std::min<int32_t>(state.link.rx_length, kMaxFrameLength);
    std::memcpy(outcome.last_answer.bytes, state.link.rx, static_cast<std::size_t>(outcome.last_answer.length));
    outcome.readout = state.readout;
    outcome.user_data = state.user_data;
    if (entry.response_step) note_acknowledgement(outcome, state.link);
    block.outcome = outcome;
    if (line_lost(outcome)) {
        debug_format("%s: ended, %s", block.command.c_str(), line_fault_text(outcome.line_fault, block.port));
    }
    if (outcome.acknowledgement_asked) debug_format("%s: response = %s", block.command.c_str(), response_text(outcome));
    block.response.set(response_text(outcome));
}

void run_command(CommandBlock& block) {
    auto state = std::make_unique<ExecutorState>();
    run_command(block, *state);
}

void run_connection_test(CommandBlock&, ExecutorState& state) {
    build_snd_nke(state.link, kAddressPointToPoint);
    transact(state.link);
}
