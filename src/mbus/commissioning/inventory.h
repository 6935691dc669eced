#pragma once
// The bus inventory: which devices a bus holds, at which primary address and rate, as a
// versioned JSON file (docs/inventory.md). Read whole and checked before anything is sent;
// written whole, replacing the file atomically, so an abort never leaves half a file.
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

inline constexpr int kInventoryFormat = 1;
// The "type" that tells an inventory from the tool's other JSON documents.
inline constexpr const char* kInventoryType = "tarvo-bus-inventory";
inline constexpr int kHighestShownPrimary = 255;  // what a device may show in its answer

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
    ReadingRecipe recipe;   // the user's own, kept on every rewrite
};

struct Inventory {
    std::string made_at;  // UTC, ISO 8601 ("2027-01-02T03:04:05Z"): when the survey ran
    std::string written_at;  // when the file was last written; set by write_inventory
    std::string port;     // the line: device path or gateway
    std::vector<int> rates;  // the rates surveyed, in the order they were
    std::vector<InventoryDevice> devices;
};

// Why a file was refused: where, which field, what is wrong with it.
struct InventoryError {
    int line = 0;        // 1-based; 0 when the file as a whole is meant
    std::string field;   // "devices[3].primary"; empty for the whole file
    std::string reason;
};
// "FILE line 12, field devices[3].primary: REASON".
std::string inventory_error_text(const char* file, const InventoryError& error);

// The whole text, checked: format and type, every field, no secondary address twice.
bool parse_inventory(const std::string& text, Inventory& inventory, InventoryError& error);
std::string inventory_json(const Inventory& inventory);
// The same document, for a caller that adds its own fields to it.
nlohmann::ordered_json inventory_document(const Inventory& inventory);
nlohmann::ordered_json inventory_device_document(const InventoryDevice& device);

// False with the reason when the file cannot be read or is refused.
bool read_inventory(const char* file, Inventory& inventory, InventoryError& error);
// Sets written_at to now and replaces the file; false with the system's reason.
bool write_inventory(const char* file, Inventory& inventory, std::string& error);

// The device of that secondary address, or nullptr.
InventoryDevice* find_inventory_device(Inventory& inventory, const std::string& secondary);
const InventoryDevice* find_inventory_device(const Inventory& inventory, const std::string& secondary);

// The parts of a secondary address text, for the file's fields beside "secondary".
struct SecondaryParts {
    std::string id;
    std::string manufacturer;
    int version = 0;
    int medium = 0;
};
bool split_secondary(const std::string& secondary, SecondaryParts& parts);

// The kind an inventory names: device_kind_name of the device's kind (device_kind.h).
const char* inventory_kind_of(const std::string& secondary);
