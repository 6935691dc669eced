#include "serial/port_listing.h"

#include "serial/net_line.h"

const char* port_state_text(PortState state) {
    static constexpr const char* kTexts[] = {"free", "in use", "no permission", "gateway", "not a serial device"};
    static_assert(sizeof kTexts / sizeof kTexts[0] == static_cast<int>(PortState::not_a_device) + 1,
                  "one text per state, in the enum's order");
    return kTexts[static_cast<int>(state)];
}

bool gateway_listing(int number, const std::string& device, PortListing& listing) {
    if (net_line_kind(device.c_str()) == NetLineKind::none) return false;
    listing = {number, device, PortState::gateway, ""};
    return true;
}
