/*
 * Sorts device states into changes under way and survey findings, ends a change once the device
 * has shown itself, and finds devices by comparing secondary addresses one after the other.
 */
#include "mbus/commissioning/inventory.h"

#include "mbus/commands/device_kind.h"

bool inventory_state_is_change(const std::string& state) {
    return state == kInventoryPending || state == kInventoryUnknown;
}

// The empty state of a device as listed gives false here.
bool inventory_state_known(const std::string& state) {
    return inventory_state_is_change(state) || state == kInventoryNotFound || state == kInventoryDuplicate;
}

// Pending and unknown devices pass, so an unverified change can be planned again.
bool inventory_device_assignable(const InventoryDevice& device) {
    return device.state != kInventoryNotFound && device.state != kInventoryDuplicate;
}

void settle_inventory_device(InventoryDevice& device, int primary, int baud) {
    device.primary = primary;
    device.baud = baud;
    device.state.clear();
    device.pending_primary = -1;
    device.pending_baud = 0;
}

const char* inventory_kind_of(const std::string& secondary) { return device_kind_name(device_kind(secondary)); }

InventoryDevice* find_inventory_device(Inventory& inventory, const std::string& secondary) {
    for (InventoryDevice& d : inventory.devices) {
        if (d.secondary == secondary) return &d;
    }
    return nullptr;
}

const InventoryDevice* find_inventory_device(const Inventory& inventory, const std::string& secondary) {
    // The shared search modifies nothing, and its pointer goes back as const.
    return find_inventory_device(const_cast<Inventory&>(inventory), secondary);
}
