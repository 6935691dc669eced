#pragma once
// The request and outcome of one bus command, and the executor that runs it.
#include <atomic>
#include <cstdint>
#include <mutex>

#include "mbus/decode/decode.h"
#include "serial/serial_port.h"

inline constexpr int kMaxSlaves = 250;
inline constexpr int kMaxRows = 250;

struct SearchResult {
    int32_t found_count;
    Text32 last_secondary_address;
    Text32 last_primary_address;
    Text32 search_mask_text;
    int32_t search_state;  // 0 before the first step, 1 running, 2 ended
    Text32 found_secondary[kMaxSlaves];
    Text32 found_primary[kMaxSlaves];
};

struct ReadoutResult {
    HeaderTexts header;
    RecordRow rows[kMaxRows];
};

union ResultStore {
    SearchResult search;
    ReadoutResult readout;
};

struct CommandBlock {
    SerialHandle port;
    int32_t baud_rate;
    Text32 secondary_address;
    Text32 command;
    int32_t parameter;
    Text32 response;
    ResultStore result;
};

// Runs the command named in the block to its end; fills response and result.
void run_command(CommandBlock& block);

// Set by the user to end a running search after its current step.
extern std::atomic<int> abort_requested;
// Taken by the search for every publication of a step and by every reader of it.
std::mutex& search_publication_lock();
