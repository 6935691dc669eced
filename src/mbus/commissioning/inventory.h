#pragma once
// The bus inventory: which devices a bus holds, at which primary address and rate, as a
// versioned JSON file (docs/inventory.md). Read whole and checked before anything is sent;
// written whole, replacing the file atomically, so an abort never leaves half a file.
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

inline constexpr int kInventoryFormat = 1;
// The "type" that tells an inventory from the tool's other JSON documents.
inline constexpr const char* kInventoryType = "tarvo-bus-inventory";
inline constexpr int kHighestShownPrimary = 255;  // what a device may show in its answer
inline constexpr int kMaxAnswerWaitMs = 10000;

struct InventoryDevice {
    std::string secondary;  // "12345678-ABC-1-7", the form the search prints
    int primary = 0;        // 0..255, as the device shows it
    int baud = 2400;        // the rate it answered at
    std::string kind;       // recognised from the secondary address (inventory_kind_of)
    std::string note;       // the user's own, UTF-8; kept on every rewrite
    // > 0: how long after a request its answer's first byte may come, learned by diagnose for
    // a meter slower than the answer window; read with it alone, the rest keep the window.
    int answer_wait_ms = 0;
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
