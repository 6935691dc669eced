#pragma once
// The bus inventory's file: a versioned JSON document (docs/inventory.md). Read whole and
// checked before anything is sent; written whole, replacing the file atomically, so an abort
// never leaves half a file.
#include <cstddef>
#include <string>

#include <nlohmann/json.hpp>

#include "mbus/commissioning/inventory.h"

inline constexpr int kInventoryFormat = 1;
// The "type" that tells an inventory from the tool's other JSON documents.
inline constexpr const char* kInventoryType = "tarvo-bus-inventory";
// Far beyond a bus (250 primary addresses), so that a file made by mistake or on purpose is
// refused with a reason instead of taking the machine's memory. An inventory nests three deep.
inline constexpr std::size_t kMaxInventoryDevices = 10000;
inline constexpr std::size_t kMaxInventoryDepth = 32;
inline constexpr std::size_t kMaxInventoryBytes = 8u << 20;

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

// False with the reason when the file cannot be read or is refused; a FIFO, a device or a
// folder is refused unread.
bool read_inventory(const char* file, Inventory& inventory, InventoryError& error);
// Sets written_at to now and replaces the file; false with the reason. A name that holds
// something other than a regular file is left alone.
bool write_inventory(const char* file, Inventory& inventory, std::string& error);
// Whether write_inventory could write the file now (its temporary file made and removed, the
// file untouched); false with the reason as write_inventory gives it.
bool inventory_writable(const char* file, std::string& error);
// "" when file may be written as an inventory (a regular file or none yet), else the reason:
// "FILE is a device, not a file".
std::string inventory_output_problem(const char* file);

// The parts of a secondary address text, for the file's fields beside "secondary". Only the
// form the search prints is taken: lower-case digits, numbers without leading zeros, no
// character beyond it.
struct SecondaryParts {
    std::string id;
    std::string manufacturer;
    int version = 0;
    int medium = 0;
};
bool split_secondary(const std::string& secondary, SecondaryParts& parts);
