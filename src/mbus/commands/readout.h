#pragma once
// How the last readout ended; the block itself carries only the rows and the header.

struct ReadoutOutcome {
    bool valid;      // false: it ended on a telegram that failed the check (or none came)
    int telegrams;   // valid telegrams read
};

// The outcome of the last "GET_DATA" run on this process; read it after run_command returns.
ReadoutOutcome last_readout_outcome();

// The readout stops at these even when the device announces more records.
inline constexpr int kMaxReadoutTelegrams = 250;
