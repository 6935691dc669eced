// The decoder over arbitrary bytes: header, record split and every record, as texts and typed,
// in a buffer of exactly the input's size so that any read past the telegram is caught.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "mbus/decode/decode.h"

namespace {

template <std::size_t N>
void check_text(const FixedText<N>& text) {
    if (std::memchr(text.buf, '\0', N) == nullptr) std::abort();  // unterminated
}

// The raw byte ranges of a typed record lie inside the telegram.
void check_range(ByteRange range, int length) {
    if (range.length > 0 && range.position + range.length > length) std::abort();
}

void check_typed(const RecordSpan* table, int k, const uint8_t* telegram, int length) {
    TypedRecord typed;
    if (!decode_typed_record(k, table, telegram, length, typed)) return;
    check_range(typed.dif, length);
    check_range(typed.vif, length);
    check_range(typed.data, length);
    check_text(typed.unit);
    check_text(typed.date);
    check_text(typed.text);
    Text32 number;
    decimal_text(typed.value, number);
    check_text(number);
    if (typed.value.present != !number.empty()) std::abort();
}

void check_span(const RecordSpan& span, int expected_dif_position) {
    if (span.dif_position != expected_dif_position) std::abort();
    if (span.dif_length < 1 || span.dif_length > 11) std::abort();
    if (span.vif_position != span.dif_position + span.dif_length) std::abort();
    if (span.data_position != span.vif_position + span.vif_length) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const int length = size > 1000000 ? 1000000 : static_cast<int>(size);
    std::unique_ptr<uint8_t[]> telegram(new uint8_t[static_cast<std::size_t>(length)]);
    if (length > 0) std::memcpy(telegram.get(), data, static_cast<std::size_t>(length));

    HeaderTexts header;
    decode_header(telegram.get(), length, header);
    check_text(header.secondary_address);
    check_text(header.primary_address);
    check_text(header.access_number);
    check_text(header.status);

    TypedHeader typed_header;
    decode_typed_header(telegram.get(), length, typed_header);
    if (typed_header.id[8] != '\0' || typed_header.manufacturer[3] != '\0') std::abort();

    static RecordSpan table[kRecordSpanCapacity];
    int count = -1;
    split_records(telegram.get(), length, table, kRecordSpanCapacity, count);
    if (count < 0 || count > kRecordSpanCapacity) std::abort();

    int next = records_position(telegram_byte(telegram.get(), length, 6));
    for (int k = 0; k < count; ++k) {
        check_span(table[k], next);
        next = table[k].data_position + table[k].data_length;

        RecordRow row;
        decode_record(k, table, telegram.get(), length, &row.description, &row.unit, &row.value, &row.record_info);
        check_text(row.description);
        check_text(row.unit);
        check_text(row.value);
        check_text(row.record_info);
        // Without a value text the special records take the other paths.
        decode_record(k, table, telegram.get(), length, &row.description, &row.unit, nullptr, &row.record_info);
        decode_record(k, table, telegram.get(), length, nullptr, &row.unit, &row.value, &row.record_info);
        check_text(row.record_info);
        check_typed(table, k, telegram.get(), length);
    }
    return 0;
}
