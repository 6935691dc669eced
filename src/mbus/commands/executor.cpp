#include <cstring>

#include "mbus/commands/executor_state.h"
#include "mbus/link/transact.h"
#include "platform/debug.h"

std::atomic<int> abort_requested{0};

std::mutex& search_publication_lock() {
    static std::mutex* lock = new std::mutex;  // never destroyed: a worker may outlive main
    return *lock;
}

namespace {

struct CommandEntry {
    const char* name;
    void (*body)(CommandBlock&, ExecutorState&);
    bool response_step;  // the readout reports through its result alone
};

constexpr CommandEntry kCommands[] = {
    {"HALLO", run_connection_test, true},
    {"SLAVE_SEARCH", run_slave_search, true},
    {"PRIMARY_SCAN", run_primary_scan, false},
    {"GET_DATA", run_readout, false},
    {"SET_PRIMARY_ADDRESS", run_set_primary_address, true},
    {"SET_BAUDRATE", run_set_baud_rate, true},
    {"SND_UD_SET_TEMP", run_set_temperature_offset, true},
    {"SND_UD_SET_SENSOR", run_set_sensor_type, true},
};

ExecutorState& executor_state() {
    static ExecutorState* state = new ExecutorState{};
    return *state;
}

// Names the last exchange, when its telegram expected a single acknowledgement.
void response_step(CommandBlock& block, const LinkContext& link) {
    if (link.answer_mode != single_character) return;
    const char* response = "Unknown";
    switch (classify_answer(link)) {
        case acknowledged: response = "OK"; break;
        case no_answer: response = "No Answer"; break;
        case other_answer: break;
    }
    debug_format("%s: response = %s", block.command.c_str(), response);
    block.response.set(response);
}

}  // namespace

void run_command(CommandBlock& block) {
    debug_format("mbus-Param   br:%d   command:%s   secAdr:%s   param:%d", block.baud_rate,
                 block.command.c_str(), block.secondary_address.c_str(), block.parameter);
    ExecutorState& state = executor_state();
    state.link = LinkContext{};
    state.link.port = block.port;
    state.link.baud_rate = block.baud_rate;

    bool with_response = true;
    for (const CommandEntry& entry : kCommands) {
        if (block.command == entry.name) {
            entry.body(block, state);
            with_response = entry.response_step;
        }
    }
    if (with_response) response_step(block, state.link);
}

void run_connection_test(CommandBlock&, ExecutorState& state) {
    build_snd_nke(state.link, kAddressPointToPoint);
    transact(state.link);
}
