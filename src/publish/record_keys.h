#pragma once
// The key of a record on the state topic, made of what the record means, not where it stands:
// the same for every meter of every make, unchanged when a meter reorders its records or
// splits them over telegrams (docs/mqtt.md).
#include <cstdint>
#include <string>
#include <vector>

#include "mbus/decode/decode.h"

// A record's own key: the quantity, then what sets it apart from the plain instantaneous value
// (function, storage, tariff, subunit, the VIFEs that change its meaning), in [a-z0-9_].
// "energy", "energy_tariff_1", "power_maximum_storage_1", "text_ohm", "volume_vife_3c".
std::string record_key(const uint8_t* telegram, int length, const TypedRecord& record);

// Keys for every record of one readout, in order, unique within it: a key that a later telegram
// repeats gets "_telegram_N" there; one repeated within a telegram "_2", "_3", ... from its
// second occurrence (the records are then alike in every field, and only their order tells them
// apart).
struct KeyedRecord {
    int telegram = 0;  // 1, 2, ...
    std::string key;
};
void make_keys_unique(std::vector<KeyedRecord>& records);

// False for the records that carry no value of the meter: a special function without data, such
// as the DIF 0x1F that only announces a further telegram.
bool is_published_record(const TypedRecord& record);
