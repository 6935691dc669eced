#pragma once
// The values a user may give the setting commands: the eight bus rates in list order and the
// twelve sensor types of the temperature converter (texts in Windows-1252; index = code).
#include "mbus/link/baud_rates.h"

inline constexpr int kBasicBaudRateCount = 6;  // the list without the extended rates

inline constexpr const char* kSensorTypes[] = {
    "Valeur de r\xE9sistance",
    "PT100 (-30...+130\xB0" "C)",
    "PT500 (-30...+130\xB0" "C)",
    "PT1000 (-30...+130\xB0" "C)",
    "NI100 (-30...+130\xB0" "C)",
    "NI1000 (-30...+130\xB0" "C)",
    "NTC1k8 (-30...+130\xB0" "C)",
    "NTC10k (-30...+130\xB0" "C)",
    "NTC20k (-30...+130\xB0" "C)",
    "KTY10 (-30...+130\xB0" "C)",
    "PT100 (0...+400\xB0" "C)",
    "PT1000 (0...+400\xB0" "C)",
};
inline constexpr int kSensorTypeCount = 12;

