/*
 * Holds the file name with its write and probe functions and keeps the first failure of either,
 * while later calls still try again.
 */
#include "mbus/commissioning/inventory_follower.h"

InventoryFollower::InventoryFollower(std::string file, InventoryWrite writer, InventoryProbe probe)
    : file_(std::move(file)), write_(writer), probe_(probe) {}

bool InventoryFollower::prove() {
    if (file_.empty() || !probe_) return true;
    std::string error;
    if (probe_(file_.c_str(), error)) return true;
    if (!failed_) failure_ = error;
    failed_ = true;
    return false;
}

bool InventoryFollower::write(const Inventory& inventory) {
    if (file_.empty() || !write_) return true;
    // The writer sets written_at, so it gets a copy and the caller's inventory stays unchanged.
    Inventory copy = inventory;
    std::string error;
    if (write_(file_.c_str(), copy, error)) return true;
    if (!failed_) failure_ = error;
    failed_ = true;
    return false;
}
