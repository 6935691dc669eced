#pragma once
// The values a user may give the setting commands: the eight bus rates in list order and the
// twelve sensor types of the temperature converter (texts in Windows-1252; index = code).

inline constexpr int kBaudRates[] = {300, 600, 1200, 2400, 4800, 9600, 19200, 38400};
inline constexpr int kBasicBaudRateCount = 6;  // the list without the extended rates
inline constexpr int kBaudRateCount = 8;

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

// Index of a rate in kBaudRates, or -1.
inline int baud_rate_index(int baud_rate) {
    for (int i = 0; i < kBaudRateCount; ++i) {
        if (kBaudRates[i] == baud_rate) return i;
    }
    return -1;
}
