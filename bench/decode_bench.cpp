// Decoding speed: header, record split and every record of a telegram, as a readout does it
// (texts), and as the machine-readable printers do it (typed records, with their texts).
// Counters: time per telegram and per record.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "mbus/decode/decode.h"
#include "mbus/decode/makers.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes frame(const std::string& records_hex) {
    Bytes body = {0x08, 0x05, 0x72, 0x78, 0x56, 0x34, 0x12, 0x3A, 0x63, 0x01, 0x07, 0x00, 0x00, 0x00, 0x00};
    for (std::size_t i = 0; i + 1 < records_hex.size();) {
        if (records_hex[i] == ' ') {
            ++i;
            continue;
        }
        body.push_back(static_cast<uint8_t>(std::stoi(records_hex.substr(i, 2), nullptr, 16)));
        i += 2;
    }
    const auto l = static_cast<uint8_t>(body.size());
    Bytes out;
    out.reserve(body.size() + 6);
    for (uint8_t b : {uint8_t{0x68}, l, l, uint8_t{0x68}}) out.push_back(b);
    unsigned sum = 0;
    for (uint8_t b : body) {
        out.push_back(b);
        sum += b;
    }
    out.push_back(static_cast<uint8_t>(sum));
    out.push_back(0x16);
    return out;
}

// Repeats records until the frame has 255 bytes, the rest filled with 0x2F.
Bytes full_frame(const std::string& records_hex) {
    std::string area;
    const std::size_t record_bytes = (records_hex.size() + 1) / 3;
    const std::size_t room = 255 - 21;
    for (std::size_t used = 0; used + record_bytes <= room; used += record_bytes) area += records_hex + " ";
    while (frame(area).size() < 255) area += "2F ";
    return frame(area);
}

const char* kMixedRecords =
    "0C 13 78 56 34 12 04 6D 2F 0D 4C 11 02 FD 17 00 00 05 FB 5A 00 00 C0 3F 0D FD 0C 04 31 2E 32 56 "
    "84 10 06 05 00 00 00 07 83 3B 01 00 00 00 01 00 00 00 03 93 74 FF FF FF 02 7F 12 34";

struct Case {
    const char* name;
    Bytes telegram;
};

const std::vector<Case>& cases() {
    static const std::vector<Case> c = {
        {"short_one_record", frame("0C 13 78 56 34 12")},
        {"mixed_types", frame(kMixedRecords)},
        {"full_mixed_types", full_frame(kMixedRecords)},
        {"full_bcd_volume", full_frame("0C 13 78 56 34 12")},
        {"full_vife_chains", full_frame("04 93 BA BA BA BA BA BA BA BA BA 3A 00 00 00 00")},
        {"full_plain_text", full_frame("0D 7C 08 41 42 43 44 45 46 47 48 08 31 32 33 34 35 36 37 38")},
        {"full_filler", full_frame("2F")},
    };
    return c;
}

void set_counters(benchmark::State& state, int length, int64_t records) {
    state.counters["bytes"] = static_cast<double>(length);
    state.counters["records"] = static_cast<double>(records) / static_cast<double>(state.iterations());
    // Inverted rates: seconds per telegram and per record, shown with SI prefixes (n, u).
    const auto per = benchmark::Counter::kIsRate | benchmark::Counter::kInvert;
    state.counters["per_telegram"] = benchmark::Counter(static_cast<double>(state.iterations()), per);
    state.counters["per_record"] = benchmark::Counter(static_cast<double>(records), per);
}

void decode_telegram(benchmark::State& state) {
    const Case& c = cases()[static_cast<std::size_t>(state.range(0))];
    state.SetLabel(c.name);
    const uint8_t* t = c.telegram.data();
    const int length = static_cast<int>(c.telegram.size());
    HeaderTexts header;
    RecordSpan table[kRecordSpanCapacity];
    RecordRow row;
    int64_t records = 0;
    for (auto _ : state) {
        int count = 0;
        decode_header(t, length, header);
        split_records(t, length, table, kRecordSpanCapacity, count);
        for (int k = 0; k < count; ++k) {
            decode_record(k, table, t, length, &row.description, &row.unit, &row.value, &row.record_info);
            benchmark::DoNotOptimize(row);
        }
        benchmark::DoNotOptimize(header);
        records += count;
    }
    set_counters(state, length, records);
}

void decode_telegram_typed(benchmark::State& state) {
    const Case& c = cases()[static_cast<std::size_t>(state.range(0))];
    state.SetLabel(c.name);
    const uint8_t* t = c.telegram.data();
    const int length = static_cast<int>(c.telegram.size());
    TypedHeader header;
    RecordSpan table[kRecordSpanCapacity];
    TypedRecord record;
    int64_t records = 0;
    for (auto _ : state) {
        int count = 0;
        decode_typed_header(t, length, header);
        split_records(t, length, table, kRecordSpanCapacity, count);
        for (int k = 0; k < count; ++k) {
            decode_typed_record(k, table, t, length, record);
            benchmark::DoNotOptimize(record);
        }
        benchmark::DoNotOptimize(header);
        records += count;
    }
    set_counters(state, length, records);
}

// The same with the shipped makers' files installed, as tarvo-cli and the window run: every
// record then asks whether a maker's file knows it.
template <void (*Decode)(benchmark::State&)>
void with_makers(benchmark::State& state) {
    load_installed_maker_tables();
    Decode(state);
    install_maker_tables(nullptr);
}

BENCHMARK(decode_telegram)->DenseRange(0, 6);
BENCHMARK(decode_telegram_typed)->DenseRange(0, 6);
BENCHMARK(with_makers<decode_telegram>)->Name("decode_telegram_makers")->DenseRange(0, 6);
BENCHMARK(with_makers<decode_telegram_typed>)->Name("decode_telegram_typed_makers")->DenseRange(0, 6);

}  // namespace
