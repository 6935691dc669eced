#pragma once
// How the last readout ended; the block itself carries only the rows and the header.

struct ReadoutOutcome {
    bool valid = false;  // false: it ended on a telegram that failed the check (or none came)
    int telegrams = 0;   // valid telegrams read
    int rows = 0;        // records stored, at most kMaxRows
    bool cut_short = false;  // a bound ended it while the device still announced more
    // By primary address, asked to confirm: the number the answer names does not acknowledge
    // its selection, so the answer was two or more devices' merged on the bus.
    bool merged = false;
};

// Left in ExecutorState::readout by "GET_DATA"; read it after run_command returns.

// The readout stops at these even when the device announces more records.
inline constexpr int kMaxReadoutTelegrams = 250;

// "GET_DATA_PRIMARY" reads the device at the primary address in the block's parameter
// (0..kMaxReadablePrimaryAddress): SND_NKE and REQ_UD2 to that address, no selection.
inline constexpr int kMaxReadablePrimaryAddress = 250;
// Added to that parameter: the number the answer names is then selected once the readout is
// done, and the readout counts as merged when nothing acknowledges it.
inline constexpr int kConfirmPrimaryAnswer = 1 << 16;
