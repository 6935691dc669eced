#pragma once
// Readouts for the publisher's tests: RSP_UD telegrams in hex around record bytes, under a
// header of a chosen identification and medium.
#include <string>
#include <vector>

#include "publish/publisher.h"
#include "test_support.h"

// "78 56 34 12" ... for id "12345678", maker XYZ, version 1, the medium given.
std::string header_hex(const std::string& id, int medium);
Bytes telegram_of(const std::string& records_hex, const std::string& id = "12345678", int medium = 4);

PublishReadout readout_of(const std::vector<std::string>& telegrams_records, const std::string& id = "12345678",
                          int medium = 4, int primary = 1, const std::string& bus = "hall-a");
// The secondary address that header_hex gives: "12345678-XYZ-1-4".
std::string secondary_of(const std::string& id, int medium);
