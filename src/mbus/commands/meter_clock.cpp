#include "mbus/commands/meter_clock.h"

#include <chrono>
#include <cstdio>

namespace {

constexpr int kMaxSpans = kRecordSpanCapacity;

bool is_clock_record(const ReceivedTelegram& telegram, const RecordSpan& span) {
    const uint8_t dif = telegram_byte(telegram.bytes, telegram.length, span.dif_position);
    const uint8_t vif = telegram_byte(telegram.bytes, telegram.length, span.vif_position);
    if ((dif & 0x0F) != kDateTimeDif || (vif & 0x7F) != kDateTimeVif || span.data_length != kDateTimeBytes) {
        return false;
    }
    const DifFields fields = read_dif_fields(telegram.bytes, telegram.length, span);
    return fields.function == 0 && fields.storage_number == 0 && fields.tariff == 0 && fields.subunit == 0;
}

// The decoder's ISO text of the record: "2027-01-02T10:00"; false when it holds no valid time.
bool read_date_time(const ReceivedTelegram& telegram, const RecordSpan* spans, int index, MeterDateTime& time) {
    TypedRecord record{};
    if (!decode_typed_record(index, spans, telegram.bytes, telegram.length, record)) return false;
    int year = 0, month = 0, day = 0, hour = 0, minute = 0;
    if (std::sscanf(record.date.c_str(), "%4d-%2d-%2dT%2d:%2d", &year, &month, &day, &hour, &minute) != 5) {
        return false;
    }
    const uint8_t hour_byte = telegram_byte(telegram.bytes, telegram.length, spans[index].data_position + 1);
    time = {year, month, day, hour, minute, (hour_byte & 0x80) != 0};
    return true;
}

int64_t minutes_of(const MeterDateTime& t) {
    using namespace std::chrono;
    const sys_days date{year{t.year} / month{static_cast<unsigned>(t.month)} / day{static_cast<unsigned>(t.day)}};
    return date.time_since_epoch().count() * 1440 + t.hour * 60 + t.minute;
}

}  // namespace

bool shown_date_time(const ReadoutResult& readout, MeterDateTime& shown) {
    RecordSpan spans[kMaxSpans];
    for (int i = 0; i < readout.telegram_count && i < kMaxTelegrams; ++i) {
        const ReceivedTelegram& telegram = readout.telegrams[i];
        int count = 0;
        split_records(telegram.bytes, telegram.length, spans, kMaxSpans, count);
        for (int k = 0; k < count; ++k) {
            if (is_clock_record(telegram, spans[k])) return read_date_time(telegram, spans, k, shown);
        }
    }
    return false;
}

int64_t minutes_between(const MeterDateTime& a, const MeterDateTime& b) { return minutes_of(b) - minutes_of(a); }

bool took_date_time(const MeterDateTime& sent, const MeterDateTime& shown, int64_t elapsed_ms) {
    const int64_t difference = minutes_between(sent, shown);
    const int64_t exchange_minutes = (elapsed_ms + 59999) / 60000;
    return difference >= 0 && difference <= exchange_minutes + 1;
}

void date_time_text(const MeterDateTime& time, Text32& text) {
    text.format("%04d-%02d-%02d %02d:%02d%s", time.year, time.month, time.day, time.hour, time.minute,
                time.summer_time ? " summer time" : "");
}
