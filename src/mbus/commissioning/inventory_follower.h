#pragma once
// Follows a run's inventory into its file: written again after every change a readout has
// verified, so that the file is the bus even when the run ends early, and the first write that
// failed kept, so that the face that started the run can say so at its end.
#include <string>

#include "mbus/commissioning/inventory.h"

// Writes the inventory to the file whole (setting its written_at); false with the reason.
using InventoryWrite = bool (*)(const char* file, Inventory& inventory, std::string& error);
// Whether the file could be written now, leaving it untouched; false with the reason.
using InventoryProbe = bool (*)(const char* file, std::string& error);

class InventoryFollower {
public:
    InventoryFollower() = default;
    // file "": nothing is written, and nothing fails.
    InventoryFollower(std::string file, InventoryWrite writer, InventoryProbe probe = nullptr);
    // Before the first change: whether the file can be written at all. False (failed() set)
    // when it cannot, so that nothing is changed that the file could not record.
    bool prove();
    // Writes the inventory now; false when it could not be written.
    bool write(const Inventory& inventory);
    bool failed() const { return failed_; }
    // The first failure's reason, as the writer gave it; "" while none failed.
    const std::string& failure() const { return failure_; }
    const std::string& file() const { return file_; }

private:
    std::string file_;
    InventoryWrite write_ = nullptr;
    InventoryProbe probe_ = nullptr;
    bool failed_ = false;
    std::string failure_;
};
