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
    ReadingRecipe recipe;   // the user's own, kept on every rewrite
};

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
