// The key of a record by what it means, as a table of records in hex.
#include "publish/record_keys.h"

#include <gtest/gtest.h>

#include <memory>

#include "readout_fixture.h"

namespace {

// Takes one record through the same steps as a real telegram: wrap, split, decode, name. A record
// that cannot be split or decoded gives "(none)", which is no key in the table, so its row fails
// with a readable value.
std::string key_of_first_record(const std::string& records_hex) {
    const Bytes t = telegram_of(records_hex);
    RecordSpan spans[kRecordSpanCapacity];
    int count = 0;
    // What the split found is judged by count alone, which starts at 0 and is tested before the
    // first span is used.
    split_records(t.data(), static_cast<int>(t.size()), spans, kRecordSpanCapacity, count);
    auto record = std::make_unique<TypedRecord>();
    if (count == 0 || !decode_typed_record(0, spans, t.data(), static_cast<int>(t.size()), *record)) return "(none)";
    return record_key(t.data(), static_cast<int>(t.size()), *record);
}

struct KeyCase {
    const char* record;
    const char* key;
};

TEST(RecordKeyTest, IsMadeOfWhatTheRecordMeans) {
    // A key starts with the quantity, and what sets the value apart follows: storage, tariff,
    // subunit, or minimum and maximum. Scale and unit stay out of it, so that meters reporting in
    // kWh or J share a key. A record whose meaning is not known still gets a key, as the last row
    // shows.
    const KeyCase cases[] = {
        {"0C 06 78 56 34 12", "energy"},
        {"0C 04 78 56 34 12", "energy"},  // another scale of the same quantity
        {"0C 0E 78 56 34 12", "energy"},  // in J
        {"0C 13 45 23 01 00", "volume"},
        {"4C 06 00 12 04 00", "energy_storage_1"},
        {"8C 10 06 11 01 03 00", "energy_tariff_1"},
        {"8C 20 06 67 55 01 00", "energy_tariff_2"},
        {"8C 40 06 67 55 01 00", "energy_subunit_1"},
        {"CC 01 14 20 00 11 00", "volume_storage_3"},
        {"1B 2D 98 01 00", "power_maximum"},
        {"2B 2D 98 01 00", "power_minimum"},
        {"3B 2D 98 01 00", "power_error"},
        {"0A 5A 52 06", "flow_temperature"},
        {"42 6C 01 31", "date_storage_1"},
        {"04 6D 0F 0A AE 18", "date_and_time"},
        {"01 FD 0E 03", "firmware_version"},
        {"0C 78 66 11 80 48", "fabrication_number"},
        // A plain-text unit that names no quantity is named by its text; VIFEs that change the
        // meaning are kept.
        {"04 7C 03 70 6D 49 00 14 00 00", "text_imp"},
        {"04 7C 03 6D 68 4F 47 04 00 00", "resistance"},
        {"02 FC 03 6D 68 4F 7A 0F 00", "resistance_vife_7a"},
        {"0C 86 3B 78 56 34 12", "energy_vife_3b"},
        {"0C 86 BC 22 78 56 34 12", "energy_vife_3c_22"},
        // A record-error VIFE says how this reading went, not what the value is.
        {"0C 86 15 78 56 34 12", "energy"},
        {"03 7F 56 34 12", "manufacturer_specific"},
        {"0F 01 02 03 04", "manufacturer_data"},
        {"01 6F 05", "unknown_vif_6f"},
    };
    // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, and the hex names
    // the row that failed.
    for (const KeyCase& c : cases) EXPECT_EQ(key_of_first_record(c.record), c.key) << c.record;
}

// Records are pairs of telegram number and key, in the order they were read; keys holds the
// expected result at the same positions.
struct UniqueCase {
    const char* name;
    std::vector<KeyedRecord> records;
    std::vector<std::string> keys;
};

TEST(RecordKeyTest, ARepeatedKeyIsToldApartByItsTelegramThenItsOrder) {
    // The first record to use a key keeps it bare. A repeat in another telegram gets that
    // telegram's number, a repeat within one telegram gets a plain number. In the last row the
    // third record cannot become a_2, since the second record already has that key, and a_4 is
    // expected.
    const UniqueCase cases[] = {
        {"distinct", {{1, "energy"}, {1, "volume"}, {2, "power"}}, {"energy", "volume", "power"}},
        {"a later telegram repeats", {{1, "energy"}, {2, "energy"}, {3, "energy"}},
         {"energy", "energy_telegram_2", "energy_telegram_3"}},
        {"one telegram repeats", {{1, "text"}, {1, "text"}, {1, "text"}}, {"text", "text_2", "text_3"}},
        {"a suffix meets a key of its own", {{1, "a"}, {1, "a_2"}, {1, "a"}}, {"a", "a_2", "a_4"}},
    };
    for (const UniqueCase& c : cases) {
        // make_keys_unique changes the records in place, and the table is const, so it works on a
        // copy.
        std::vector<KeyedRecord> records = c.records;
        make_keys_unique(records);
        std::vector<std::string> keys;
        for (const KeyedRecord& r : records) keys.push_back(r.key);
        EXPECT_EQ(keys, c.keys) << c.name;
    }
}

}  // namespace
