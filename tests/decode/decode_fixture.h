#pragma once
// Telegrams for the decoder tests: RSP_UD frames built around record bytes, held in buffers of
// exactly their size (so that a read past the end trips AddressSanitizer), and a comparison of
// texts that names the first character that differs.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "mbus/decode/decode.h"
#include "test_support.h"

// The header used when a test gives only records: 12345678-XYZ-1-7, primary address 5,
// access number 0, status 0.
inline constexpr const char* kDefaultHeader = "78 56 34 12 3A 63 01 07 00 00 00 00";

// A long frame 68 L L 68 08 05 72 <header> <records> checksum 16.
Bytes rsp_ud_frame(const std::string& records_hex, const std::string& header_hex = kDefaultHeader);

// A heap copy of exactly the telegram's bytes.
class ExactTelegram {
public:
    explicit ExactTelegram(const Bytes& bytes);
    const uint8_t* data() const { return bytes_.get(); }
    int length() const { return length_; }

private:
    std::unique_ptr<uint8_t[]> bytes_;
    int length_;
};

struct DecodedRecord {
    std::string description, value, unit, info;
};

struct DecodedTelegram {
    HeaderTexts header;
    std::vector<RecordSpan> spans;
    bool more_records_follow = false;
    std::vector<DecodedRecord> records;
};

DecodedTelegram decode_all(const ExactTelegram& telegram);
inline DecodedTelegram decode_all(const Bytes& frame) { return decode_all(ExactTelegram(frame)); }

// EXPECT_TRUE(same_text(expected, actual)): on failure names the first differing character
// by position and byte value.
::testing::AssertionResult same_text(const std::string& expected, const std::string& actual);

// Bytes of a test data file (hex text, '#' comments) and the lines of a text file.
Bytes read_hex_file(const std::string& name);
std::vector<std::string> read_lines(const std::string& name);
