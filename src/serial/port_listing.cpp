#include "serial/port_listing.h"

const char* port_state_text(PortState state) {
    static constexpr const char* kTexts[] = {"free", "in use", "no permission"};
    return kTexts[static_cast<int>(state)];
}
