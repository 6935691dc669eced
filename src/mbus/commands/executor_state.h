#pragma once
// What the executor owns and hands to every command body.
#include "mbus/commands/command_block.h"
#include "mbus/commands/readout.h"
#include "mbus/commands/search.h"
#include "mbus/commands/user_data.h"
#include "mbus/link/frame.h"

struct ExecutorState {
    LinkContext link;
    ResultStore working;        // the commands collect their results here before publishing
    SearchPosition search;      // where the search walk stands between two steps
    ReadoutOutcome readout;     // how the last "GET_DATA" on this state ended
    UserDataOutcome user_data;  // how far the last SND_UD of a command got
};

// The command bodies. Each leaves its outcome in the block (and in state.link for the
// response step).
void run_connection_test(CommandBlock& block, ExecutorState& state);
void run_slave_search(CommandBlock& block, ExecutorState& state);
void run_primary_scan(CommandBlock& block, ExecutorState& state);
void run_readout(CommandBlock& block, ExecutorState& state);
void run_readout_primary(CommandBlock& block, ExecutorState& state);
void run_set_primary_address(CommandBlock& block, ExecutorState& state);
void run_set_baud_rate(CommandBlock& block, ExecutorState& state);
void run_set_temperature_offset(CommandBlock& block, ExecutorState& state);
void run_set_sensor_type(CommandBlock& block, ExecutorState& state);
void run_application_reset(CommandBlock& block, ExecutorState& state);
void run_set_date_time(CommandBlock& block, ExecutorState& state);
void run_send_user_data(CommandBlock& block, ExecutorState& state);
