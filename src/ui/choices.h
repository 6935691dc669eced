#pragma once
// The baud-rate and sensor-type choices of the choice lists, by list position: the core's
// rates and codes (kBaudRates) with the texts the lists show.
#include "mbus/commands/choices.h"

inline constexpr int kBasicBaudChoices = kBasicBaudRateCount;   // 300 .. 9600
inline constexpr int kBaudChoiceCount = kBaudRateCount;         // with 19200 and 38400
inline constexpr const char* kBaudTexts[kBaudChoiceCount] = {"300",  "600",  "1200",  "2400",
                                                             "4800", "9600", "19200", "38400"};

// The list position of a rate, -1 for any other number.
int baud_choice_of(int rate);

inline constexpr int kSensorChoiceCount = kSensorTypeCount;
// UTF-8; the index is the sensor type code.
inline constexpr const char* kSensorTexts[kSensorChoiceCount] = {
    "Valeur de résistance",
    "PT100 (-30...+130°C)",
    "PT500 (-30...+130°C)",
    "PT1000 (-30...+130°C)",
    "NI100 (-30...+130°C)",
    "NI1000 (-30...+130°C)",
    "NTC1k8 (-30...+130°C)",
    "NTC10k (-30...+130°C)",
    "NTC20k (-30...+130°C)",
    "KTY10 (-30...+130°C)",
    "PT100 (0...+400°C)",
    "PT1000 (0...+400°C)",
};
