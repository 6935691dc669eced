#pragma once
// The bus inventory: which devices a bus holds, at which primary address and rate. Its file
// (docs/inventory.md) is read and written by store/inventory_file.h.
#include <cstdint>
#include <string>
#include <vector>

inline constexpr int kHighestShownPrimary = 255;  // what a device may show in its answer
inline constexpr int kMaxAnswerWaitMs = 10000;

// One readout of a meter's reading recipe: what is sent to it right before, in the same
// selection (an application reset, or a SND_UD as tarvo-cli send takes it), and how many of
// its telegrams are kept.
struct RecipeReadout {
    uint8_t ci = 0;             // 0: nothing sent before
    std::vector<uint8_t> data;  // after the CI: the reset's sub-code, the SND_UD's records
    int keep = 0;               // the first N telegrams; 0: all
};
// How a meter is read in one pass: its readouts in order. With a budget, the recipe's
// readouts are made at most once per every_ms, and the plainer ones between in the passes
// between.
struct ReadingRecipe {
    std::vector<RecipeReadout> readouts;  // empty: one plain readout
    int64_t every_ms = 0;                 // 0: no budget
    std::vector<RecipeReadout> between;   // empty: one plain readout
    std::string every;                    // the budget as the file gives it ("69m")
    bool given() const { return !readouts.empty(); }
};

struct InventoryDevice {
    std::string secondary;  // "12345678-ABC-1-7", the form the search prints
    int primary = 0;        // 0..255, as the device shows it
    int baud = 2400;        // the rate it answered at
    std::string kind;       // recognised from the secondary address (inventory_kind_of)
    std::string note;       // the user's own, UTF-8; kept on every rewrite
    // > 0: how long after a request its answer's first byte may come, learned by diagnose for
    // a meter slower than the answer window; read with it alone, the rest keep the window.
    int answer_wait_ms = 0;
    // A change sent and not yet verified: kInventoryPending while it is made, kInventoryUnknown
    // when no readout showed the device after it; primary and baud are then what the device
    // showed last and pending_primary or pending_baud what was sent, so that the device is at
    // one of the two. "" for a device as listed.
    std::string state = std::string();
    int pending_primary = -1;
    int pending_baud = 0;
    ReadingRecipe recipe = ReadingRecipe();  // the user's own, kept on every rewrite
};

inline constexpr const char* kInventoryPending = "pending";
inline constexpr const char* kInventoryUnknown = "unknown";
// Written by a survey over an earlier file: a device listed there that this survey did not
// find, kept with its note; and a secondary address several devices answer as, kept as one
// entry (its primary address not known: 0).
inline constexpr const char* kInventoryNotFound = "not found";
inline constexpr const char* kInventoryDuplicate = "duplicate";
// A state that names a change sent (pending, unknown), with pending_primary or pending_baud.
bool inventory_state_is_change(const std::string& state);
// Whether a change may be planned for the device: not one the bus did not show alone.
bool inventory_device_assignable(const InventoryDevice& device);
bool inventory_state_known(const std::string& state);
// The device showed itself (this primary address, or this rate): the change is over.
void settle_inventory_device(InventoryDevice& device, int primary, int baud);

struct Inventory {
    std::string made_at;  // UTC, ISO 8601 ("2027-01-02T03:04:05Z"): when the survey ran
    std::string written_at;  // when the file was last written; set by write_inventory
    std::string port;     // the line: device path or gateway
    std::vector<int> rates;  // the rates surveyed, in the order they were
    std::vector<InventoryDevice> devices;
};

// The device of that secondary address, or nullptr.
InventoryDevice* find_inventory_device(Inventory& inventory, const std::string& secondary);
const InventoryDevice* find_inventory_device(const Inventory& inventory, const std::string& secondary);

// The kind an inventory names: device_kind_name of the device's kind (device_kind.h).
const char* inventory_kind_of(const std::string& secondary);
