// Where each data record's DIF block, VIF block and data field lie in a telegram.
#include "mbus/decode/makers.h"
#include "mbus/decode/record_fields.h"

namespace {

constexpr int kMaxDifBytes = 11;   // the DIF and ten DIFEs

// Data bytes by data-field code; 0xD and 0xF are worked out from the record itself.
constexpr uint8_t kDataFieldLengths[16] = {0, 1, 2, 3, 4, 4, 6, 8, 0, 1, 2, 3, 4, 0, 6, 0};

// The values a block layout finds in the data of the last record when it is DIF 0x0F/0x1F,
// each as a span of its own after it; a field the data does not reach is left out.
void add_maker_fields(const uint8_t* telegram, int length, RecordSpan* table, int capacity, int& count) {
    const RecordSpan data = table[count - 1];
    const MakerBlock* block = maker_block_of(telegram, length, data);
    if (!block) return;
    // The maker's data starts right after the DIF, where the split looked for a VIF.
    const int start = data.vif_position;
    const int bytes = length - 2 - start;
    for (std::size_t k = 0; k < block->fields.size() && count < capacity; ++k) {
        const MakerField& f = block->fields[k];
        if (f.at + f.bytes > bytes) continue;
        RecordSpan& span = table[count++];
        span = data;
        span.vif_length = 0;
        span.data_position = static_cast<uint16_t>(start + f.at);
        span.data_length = static_cast<uint16_t>(f.bytes);
        span.maker_field = static_cast<uint16_t>(k + 1);
    }
}

}  // namespace

int data_field_length(uint8_t dif) { return kDataFieldLengths[dif & 0x0F]; }

bool split_records(const uint8_t* telegram, int length, RecordSpan* table, int capacity, int& count) {
    const TelegramView t{telegram, clamp_length(length)};
    const int end = t.length - 2;  // checksum and stop byte follow
    count = 0;
    bool more_records_follow = false;
    // A telegram of another CI holds no records.
    int p = records_position(t[6]);
    if (p == 0) return false;
    while (p < end && count < capacity) {
        RecordSpan& span = table[count];
        int dif_length = 1;
        while (dif_length < kMaxDifBytes && (t[p + dif_length - 1] & 0x80) != 0) ++dif_length;
        const int vif_position = p + dif_length;
        const int q = scan_vif_block(t, vif_position).end;
        const uint8_t dif = t[p];
        int data_length;
        if ((dif & 0x0F) == 0xD) {
            const uint8_t lvar = t[q];
            data_length = (lvar < 0xC0 ? lvar : lvar & 0x0F) + 1;  // LVAR counts itself
        } else if ((dif & 0x0F) == 0xF) {
            // Manufacturer data (0x0F, 0x1F) takes the rest of the frame; filler and the rest none.
            data_length = (dif & 0x7F) < 0x20 && q < end ? end - q : 0;
        } else {
            data_length = data_field_length(dif);
        }
        span.dif_position = static_cast<uint16_t>(p);
        span.dif_length = static_cast<uint16_t>(dif_length);
        span.vif_position = static_cast<uint16_t>(vif_position);
        span.vif_length = static_cast<uint16_t>(q - vif_position);
        span.data_position = static_cast<uint16_t>(q);
        span.data_length = static_cast<uint16_t>(data_length);
        span.maker_field = 0;
        ++count;
        if (dif == 0x1F) more_records_follow = true;
        p = q + data_length;
    }
    // The maker's data ends the records; a block layout tells the values in it.
    if (count > 0) add_maker_fields(telegram, t.length, table, capacity, count);
    return more_records_follow;
}

DifFields read_dif_fields(const uint8_t* telegram, int length, const RecordSpan& span) {
    const TelegramView t{telegram, length};
    const uint8_t dif = t[span.dif_position];
    DifFields f{};
    f.function = (dif >> 4) & 3;
    f.storage_number = (dif >> 6) & 1;
    for (int k = 1; k < span.dif_length && k < kMaxDifBytes; ++k) {
        const uint8_t dife = t[span.dif_position + k];
        f.storage_number += static_cast<uint64_t>(dife & 0x0F) << (4 * k - 3);
        f.tariff += static_cast<uint32_t>((dife >> 4) & 3) << (2 * k - 2);
        f.subunit += static_cast<uint32_t>((dife >> 6) & 1) << (k - 1);
    }
    return f;
}
