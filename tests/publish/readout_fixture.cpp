/*
 * Wraps record bytes given as hex text in complete telegrams, and gathers these with a matching
 * secondary address and a fixed time into a readout that the publisher tests can hand over.
 */
#include "readout_fixture.h"

#include <cstdio>

std::string header_hex(const std::string& id, int medium) {
    char text[64];
    // The identification goes out in pairs of digits, last pair first: "20000003" becomes 03 00 00
    // 20. It needs eight digits; substr throws when fewer than six are given.
    std::snprintf(text, sizeof text, "%s %s %s %s 3A 63 01 %02X 00 00 00 00", id.substr(6, 2).c_str(),
                  id.substr(4, 2).c_str(), id.substr(2, 2).c_str(), id.substr(0, 2).c_str(), medium);
    return text;
}

Bytes telegram_of(const std::string& records_hex, const std::string& id, int medium) {
    return long_frame_around(hex("08 05 72 " + header_hex(id, medium) + " " + records_hex));
}

PublishReadout readout_of(const std::vector<std::string>& telegrams_records, const std::string& id, int medium,
                          int primary, const std::string& bus) {
    PublishReadout r;
    r.bus = bus;
    r.secondary = secondary_of(id, medium);
    r.primary = primary;
    r.read_at = "2027-01-01T00:00:00Z";
    r.read_whole = true;
    for (const std::string& records : telegrams_records) r.telegrams.push_back(telegram_of(records, id, medium));
    return r;
}

std::string secondary_of(const std::string& id, int medium) { return id + "-XYZ-1-" + std::to_string(medium); }
