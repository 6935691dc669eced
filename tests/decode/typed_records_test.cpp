// Typed records: the number scaled to a plain unit, dates, texts, DIF fields and the raw bytes.
#include <gtest/gtest.h>

#include "decode_fixture.h"

namespace {

struct TypedTelegram {
    ExactTelegram telegram;
    std::vector<TypedRecord> records;  // fillers left out
};

TypedTelegram typed(const std::string& records_hex, const std::string& header_hex = kDefaultHeader) {
    TypedTelegram t{ExactTelegram(rsp_ud_frame(records_hex, header_hex)), {}};
    RecordSpan table[kRecordSpanCapacity];
    int count = 0;
    split_records(t.telegram.data(), t.telegram.length(), table, kRecordSpanCapacity, count);
    for (int k = 0; k < count; ++k) {
        TypedRecord r;
        if (decode_typed_record(k, table, t.telegram.data(), t.telegram.length(), r)) t.records.push_back(r);
    }
    return t;
}

std::string hex_of(const TypedTelegram& t, ByteRange range) {
    std::string out;
    static constexpr char kDigits[] = "0123456789abcdef";
    for (int i = 0; i < range.length; ++i) {
        const uint8_t b = t.telegram.data()[range.position + i];
        out += kDigits[b >> 4];
        out += kDigits[b & 0x0F];
    }
    return out;
}

std::string value_of(const TypedRecord& r) {
    Text32 text;
    decimal_text(r.value, text);
    return r.value.present ? text.c_str() : "null";
}

struct TypedCase {
    const char* records;
    const char* quantity;
    const char* value;  // "null" when the record holds no number
    const char* unit;   // Windows-1252
    const char* date = "";
    const char* text = "";
};

class TypedValues : public ::testing::TestWithParam<TypedCase> {};

TEST_P(TypedValues, OneRecord) {
    const TypedCase& c = GetParam();
    TypedTelegram t = typed(c.records);
    ASSERT_EQ(t.records.size(), 1u);
    const TypedRecord& r = t.records[0];
    EXPECT_STREQ(r.quantity, c.quantity);
    EXPECT_EQ(value_of(r), c.value);
    EXPECT_STREQ(r.unit.c_str(), c.unit);
    EXPECT_STREQ(r.date.c_str(), c.date);
    EXPECT_EQ(r.has_text, c.text[0] != '\0');
    EXPECT_STREQ(r.text.c_str(), c.text);
}

INSTANTIATE_TEST_SUITE_P(
    Records, TypedValues,
    ::testing::Values(
        // every data type
        TypedCase{"0C 13 01 01 00 00", "Volume", "0.101", "m3"},
        TypedCase{"01 13 FF", "Volume", "-0.001", "m3"},
        TypedCase{"02 13 00 80", "Volume", "-32.768", "m3"},
        TypedCase{"03 03 FF FF FF", "Energy", "-1", "Wh"},  // signed, unlike the display
        TypedCase{"04 13 65 00 00 00", "Volume", "0.101", "m3"},
        TypedCase{"05 2B 00 00 C0 3F", "Power", "1.5", "W"},
        TypedCase{"05 13 CD CC CC 3D", "Volume", "0.0001", "m3"},  // the float's shortest decimal
        TypedCase{"05 13 00 00 C0 7F", "Volume", "null", "m3"},    // not a number
        TypedCase{"06 03 01 00 00 80 00 00", "Energy", "2147483649", "Wh"},
        TypedCase{"07 03 FF FF FF FF FF FF FF FF", "Energy", "-1", "Wh"},
        TypedCase{"09 13 99", "Volume", "0.099", "m3"},
        TypedCase{"0A 13 34 12", "Volume", "1.234", "m3"},
        TypedCase{"0E 03 56 34 12 90 78 56", "Energy", "567890123456", "Wh"},
        TypedCase{"00 13", "Volume", "null", "m3"},
        TypedCase{"08 13", "Volume", "null", "m3"},
        // BCD: a leading F is the minus sign; other letters hold no number
        TypedCase{"0B 5B 18 00 F0", "Flow temperature", "-18", "\xB0" "C"},
        TypedCase{"0A 13 1A 00", "Volume", "null", "m3"},
        TypedCase{"0A 13 00 AF", "Volume", "null", "m3"},
        // variable length: BCD signed by LVAR, binary, text
        TypedCase{"0D 13 C2 34 12", "Volume", "1.234", "m3"},
        TypedCase{"0D 13 D2 34 12", "Volume", "-1.234", "m3"},
        TypedCase{"0D 13 E2 FF FF", "Volume", "-0.001", "m3"},
        TypedCase{"0D FD 0C 04 31 2E 32 56", "Model/version", "null", "", "", "V2.1"},
        // each unit family, scaled to the symbol
        TypedCase{"04 06 E8 03 00 00", "Energy", "1000000", "Wh"},
        TypedCase{"02 0B 07 00", "Energy", "7000", "J"},
        TypedCase{"02 1B 07 00", "Mass", "7", "kg"},
        TypedCase{"02 22 05 00", "On time", "18000", "s"},
        TypedCase{"02 27 02 00", "Operating time", "172800", "s"},
        TypedCase{"02 2B 07 00", "Power", "7", "W"},
        TypedCase{"02 30 07 00", "Power", "7", "J/h"},
        TypedCase{"02 3B 0C 00", "Volume flow", "0.012", "m3/h"},
        TypedCase{"02 40 01 00", "Volume flow", "0.000006", "m3/h"},
        TypedCase{"02 48 01 00", "Volume flow", "0.0000036", "m3/h"},
        TypedCase{"02 53 07 00", "Mass flow", "7", "kg/h"},
        TypedCase{"02 5A D2 04", "Flow temperature", "123.4", "\xB0" "C"},
        TypedCase{"02 5E D2 04", "Return temperature", "123.4", "\xB0" "C"},
        TypedCase{"02 61 D2 04", "Temperature difference", "12.34", "K"},
        TypedCase{"02 66 D2 04", "External temperature", "123.4", "\xB0" "C"},
        TypedCase{"02 6A 0A 00", "Pressure", "1", "bar"},
        TypedCase{"02 72 03 00", "Averaging duration", "10800", "s"},
        TypedCase{"02 FD 47 0A 00", "Voltage", "0.1", "V"},
        TypedCase{"02 FD 59 0A 00", "Current", "0.01", "A"},
        TypedCase{"02 FD 02 0A 00", "Credit", "1", "EUR"},
        TypedCase{"01 FD 1C 05", "Baud rate", "5", "Bd"},
        TypedCase{"02 FD 26 0F 00", "Storage interval", "54000", "s"},  // the display has no unit
        TypedCase{"02 FD 28 01 00", "Storage interval", "1", "month"},
        TypedCase{"02 FD 69 02 00", "Duration since last cumulation", "172800", "s"},
        TypedCase{"02 FD 6F 02 00", "Operating time battery", "2", "year"},
        TypedCase{"02 FB 01 05 00", "Energy", "5000000", "Wh"},
        TypedCase{"02 FB 08 05 00", "Energy", "500000000", "J"},
        TypedCase{"02 FB 11 05 00", "Volume", "5000", "m3"},
        TypedCase{"02 FB 18 05 00", "Mass", "500000", "kg"},
        TypedCase{"02 FB 22 05 00", "Volume", "0.5", "gal"},
        TypedCase{"02 FB 5A 05 00", "Flow temperature", "0.5", "\xB0" "F"},
        TypedCase{"02 FB 74 05 00", "Cold/warm temperature limit", "0.005", "\xB0" "C"},
        TypedCase{"02 6E 05 00", "Heat cost allocation", "5", ""},
        TypedCase{"02 7E 05 00", "Unknown", "5", ""},
        // correction VIFEs: the offset of -1.2 degrees is sent as -12 with 10^-1
        TypedCase{"02 DB 7A F4 FF", "Flow temperature", "-1.2", "\xB0" "C"},
        TypedCase{"04 93 75 0A 00 00 00", "Volume", "0.001", "m3"},
        TypedCase{"02 93 7D 05 00", "Volume", "5", "m3"},
        TypedCase{"02 93 BB 7D 05 00", "Volume", "5", "m3"},  // behind another VIFE
        TypedCase{"02 FD C7 7A 0A 00", "Voltage", "0.01", "V"},
        // plain-text unit
        TypedCase{"04 7C 03 68 2F 6C 0A 00 00 00", "", "10", "l/h"},
        TypedCase{"04 FC 03 68 2F 6C 74 0A 00 00 00", "", "0.1", "l/h"},
        TypedCase{"04 7C 03 6D 68 4F 0A 00 00 00", "Resistance", "10", "Ohm"},  // a unit that names its quantity
        TypedCase{"04 7C 03 68 00 6C 0A 00 00 00", "", "10", "l"},  // the unit ends at a NUL, which is not kept
        // dates: type G, type F, the invalid flag, a date that cannot be, another type
        TypedCase{"02 6C 65 0C", "Date", "null", "", "2003-12-05"},
        TypedCase{"04 6D 2F 0D 4C 11", "Date and time", "null", "", "2010-01-12T13:47"},
        TypedCase{"04 6D 22 0C 11 35", "Date and time", "null", "", "2024-05-17T12:34"},
        TypedCase{"04 6D 22 4C 11 35", "Date and time", "null", "", "2124-05-17T12:34"},  // hundred-year bits
        TypedCase{"04 6D A2 0C 11 35", "Date and time", "null", ""},
        TypedCase{"02 6C 00 00", "Date", "null", ""},
        TypedCase{"02 6C 7F C1", "Date", "null", "", "1999-01-31"},
        TypedCase{"0A 6D 01 02", "Date and time", "null", ""},
        TypedCase{"04 FD 30 01 02 03 04", "Start of tariff", "null", "", "2000-04-03T02:01"},
        // manufacturer-specific VIF
        TypedCase{"02 7F 12 34", "Manufacturer specific", "null", ""},
        // a VIFE 0x7F/0xFF makes the rest of the block the maker's, the correction after it too
        TypedCase{"02 93 FF 80 7D 05 00", "Volume", "null", "m3"},
        TypedCase{"02 93 7F 05 00", "Volume", "null", "m3"},
        // more than ten VIFEs: the eleventh and the byte after it are no data
        TypedCase{"02 93 BA BA BA BA BA BA BA BA BA BA 3A 05", "Volume", "null", "m3"},
        TypedCase{"02 93 BA BA BA BA BA BA BA BA BA 3A 05 00", "Volume", "0.005", "m3"}));

TEST(TypedRecords, FieldsFromTheDifeChain) {
    struct Case {
        const char* records;
        const char* function;
        uint64_t storage;
        uint32_t tariff, subunit;
    };
    for (const Case& c : {Case{"04 13 00 00 00 00", "instantaneous", 0, 0, 0},
                          Case{"14 13 00 00 00 00", "maximum", 0, 0, 0},
                          Case{"24 13 00 00 00 00", "minimum", 0, 0, 0},
                          Case{"34 13 00 00 00 00", "error", 0, 0, 0},
                          Case{"44 13 00 00 00 00", "instantaneous", 1, 0, 0},
                          Case{"84 10 13 00 00 00 00", "instantaneous", 0, 1, 0},
                          Case{"C4 40 13 00 00 00 00", "instantaneous", 1, 0, 1},
                          Case{"82 04 13 00 00", "instantaneous", 8, 0, 0},
                          Case{"84 80 90 80 00 13 00 00 00 00", "instantaneous", 0, 4, 0},
                          Case{"E4 C5 7F 13 00 00 00 00", "minimum", 1 + 10 + (15 << 5), 3 << 2, 3}}) {
        SCOPED_TRACE(c.records);
        TypedTelegram t = typed(c.records);
        ASSERT_EQ(t.records.size(), 1u);
        const TypedRecord& r = t.records[0];
        EXPECT_TRUE(r.has_fields);
        EXPECT_STREQ(r.function_name, c.function);
        EXPECT_EQ(r.fields.storage_number, c.storage);
        EXPECT_EQ(r.fields.tariff, c.tariff);
        EXPECT_EQ(r.fields.subunit, c.subunit);
    }
}

TEST(TypedRecords, KeepsEveryByteOfDifVifAndData) {
    TypedTelegram t = typed("84 10 93 3B 78 56 34 12 02 7F 12 34 0F 01 02 03");
    ASSERT_EQ(t.records.size(), 3u);
    EXPECT_EQ(hex_of(t, t.records[0].dif), "8410");
    EXPECT_EQ(hex_of(t, t.records[0].vif), "933b");
    EXPECT_EQ(hex_of(t, t.records[0].data), "78563412");
    EXPECT_EQ(hex_of(t, t.records[1].data), "1234");
    // after DIF 0x0F everything is the maker's data: no VIF, no fields
    const TypedRecord& m = t.records[2];
    EXPECT_EQ(hex_of(t, m.dif), "0f");
    EXPECT_EQ(hex_of(t, m.vif), "");
    EXPECT_EQ(hex_of(t, m.data), "010203");
    EXPECT_FALSE(m.has_fields);
    EXPECT_STREQ(m.function_name, "");
    EXPECT_STREQ(m.quantity, "Manufacturer data");
    EXPECT_FALSE(m.value.present);
    EXPECT_STREQ(m.description.c_str(), "telegram end");  // the display's texts stay
}

TEST(TypedRecords, FillersAreLeftOutAndMoreRecordsNamed) {
    TypedTelegram t = typed("2F 2F 02 13 01 00 1F AA BB");
    ASSERT_EQ(t.records.size(), 2u);
    EXPECT_STREQ(t.records[0].quantity, "Volume");
    EXPECT_STREQ(t.records[1].quantity, "Manufacturer data, more records follow");
    EXPECT_EQ(hex_of(t, t.records[1].data), "aabb");
}

TEST(TypedRecords, AFieldCutByTheEndOfTheFrameHoldsNoNumber) {
    TypedTelegram t = typed("04 13 01 02");
    ASSERT_EQ(t.records.size(), 1u);
    EXPECT_FALSE(t.records[0].value.present);
    EXPECT_EQ(hex_of(t, t.records[0].data), "0102");  // only the bytes that are there
}

TEST(TypedRecords, DisplayTextsAreTheAnalysisWindowsTexts) {
    const std::string records = "0C 93 3B 78 56 34 12 02 FD 1C 05 00 04 6D 2F 0D 4C 11 02 7F 12 34";
    DecodedTelegram shown = decode_all(rsp_ud_frame(records));
    TypedTelegram t = typed(records);
    ASSERT_EQ(t.records.size(), shown.records.size());
    for (std::size_t k = 0; k < shown.records.size(); ++k) {
        EXPECT_EQ(t.records[k].description.c_str(), shown.records[k].description);
        EXPECT_EQ(t.records[k].display_value.c_str(), shown.records[k].value);
        EXPECT_EQ(t.records[k].display_unit.c_str(), shown.records[k].unit);
        EXPECT_EQ(t.records[k].info.c_str(), shown.records[k].info);
    }
}

TEST(DecimalText, PointWhereverTheExponentPutsIt) {
    struct Case {
        int64_t mantissa;
        int exponent;
        const char* text;
    };
    for (const Case& c : {Case{101, -3, "0.101"}, Case{-12, -1, "-1.2"}, Case{1, 3, "1000"}, Case{0, 0, "0"},
                          Case{12345, -2, "123.45"}, Case{5, -7, "0.0000005"}, Case{15, -50, "1.5e-49"},
                          Case{7, 40, "7e40"}, Case{INT64_MIN, 0, "-9223372036854775808"}}) {
        Text32 text;
        decimal_text({true, c.mantissa, c.exponent}, text);
        EXPECT_STREQ(text.c_str(), c.text) << c.mantissa << "e" << c.exponent;
    }
    Text32 text;
    text.set("x");
    decimal_text({false, 5, 0}, text);
    EXPECT_STREQ(text.c_str(), "");
}

Bytes frame_with(const std::string& body_hex) { return long_frame_around(hex(body_hex)); }

TEST(TypedHeader, LongHeaderFields) {
    ExactTelegram t(rsp_ud_frame("", "78 56 34 12 3A 63 01 07 2A 06 34 12"));
    TypedHeader h;
    decode_typed_header(t.data(), t.length(), h);
    EXPECT_TRUE(h.long_header);
    EXPECT_STREQ(h.id, "12345678");
    EXPECT_STREQ(h.manufacturer, "XYZ");
    EXPECT_EQ(h.version, 1);
    EXPECT_EQ(h.medium, 7);
    EXPECT_STREQ(h.medium_name, "Water");
    EXPECT_EQ(h.access_number, 0x2A);
    EXPECT_EQ(h.status, 6);
    EXPECT_EQ(h.signature, 0x1234);
    EXPECT_EQ(h.primary_address, 5);
    EXPECT_EQ(h.c_field, 0x08);
    EXPECT_EQ(h.ci_field, 0x72);
    EXPECT_FALSE(h.acd);
    EXPECT_FALSE(h.dfc);
    EXPECT_FALSE(h.application_error);
}

TEST(TypedHeader, StatusFlagsInBitOrder) {
    struct Case {
        uint8_t status;
        std::vector<std::string> names;
    };
    for (const Case& c : {Case{0x00, {}}, Case{0x06, {"application_error", "power_low"}},
                          Case{0xE3, {"abnormal_condition", "manufacturer_bit_5", "manufacturer_bit_6",
                                      "manufacturer_bit_7"}},
                          Case{0x19, {"application_busy", "permanent_error", "temporary_error"}}}) {
        const char* names[9];
        const int n = status_flag_names(c.status, names, 9);
        EXPECT_EQ(std::vector<std::string>(names, names + n), c.names) << int(c.status);
    }
}

TEST(TypedHeader, AcdDfcAndApplicationErrors) {
    struct Case {
        const char* body;
        bool acd, dfc, error;
        int code;
        const char* text;
    };
    for (const Case& c : {Case{"38 05 72 78 56 34 12 3A 63 01 07 00 00 00 00", true, true, false, 0, ""},
                          Case{"18 05 72 78 56 34 12 3A 63 01 07 00 00 00 00", false, true, false, 0, ""},
                          Case{"08 05 70 08", false, false, true, 8,
                               "application too busy for handling readout request"},
                          Case{"08 05 70", false, false, true, 0, "unspecified error"},
                          Case{"28 05 70 06", true, false, true, 6, "more than 10 VIFEs"},
                          Case{"08 05 70 07", false, false, true, 7, "reserved"}}) {
        SCOPED_TRACE(c.body);
        ExactTelegram t(frame_with(c.body));
        TypedHeader h;
        decode_typed_header(t.data(), t.length(), h);
        EXPECT_EQ(h.acd, c.acd);
        EXPECT_EQ(h.dfc, c.dfc);
        EXPECT_EQ(h.application_error, c.error);
        EXPECT_EQ(h.long_header, !c.error);
        EXPECT_EQ(h.error_code, c.code);
        EXPECT_STREQ(h.error_text, c.text);
    }
}

}  // namespace

namespace {

// Each CI a slave answers with: where its records begin and which header fields it sends.
TEST(TypedHeader, EveryDataHeaderAndWhereItsRecordsBegin) {
    struct Case {
        const char* body;
        bool variable_data, long_header, short_header;
        int access, status, signature;
        const char* first_description;  // of the record after the header, "" for none
        const char* secondary;
        const char* access_text;
    };
    for (const Case& c : {
             Case{"08 05 72 78 56 34 12 3A 63 01 07 2A 04 34 12 0C 13 01 00 00 00", true, true, false, 0x2A, 4,
                  0x1234, "Volume", "12345678-XYZ-1-7", "42"},
             Case{"08 05 7A 2A 04 34 12 0C 13 01 00 00 00", true, false, true, 0x2A, 4, 0x1234, "Volume", "", "42"},
             Case{"08 05 78 0C 13 01 00 00 00", true, false, false, 0, 0, 0, "Volume", "", ""},
             Case{"08 05 76 0C 13 01 00 00 00 00 00 00 00 00 00 00 00", false, false, false, 0, 0, 0, "", nullptr, nullptr},
             Case{"08 05 77 0C 13 01 00 00 00 00 00 00 00 00 00 00 00", false, false, false, 0, 0, 0, "", nullptr, nullptr},
         }) {
        SCOPED_TRACE(c.body);
        ExactTelegram t(frame_with(c.body));
        TypedHeader h;
        decode_typed_header(t.data(), t.length(), h);
        EXPECT_EQ(h.variable_data, c.variable_data);
        EXPECT_EQ(h.long_header, c.long_header);
        EXPECT_EQ(h.short_header, c.short_header);
        EXPECT_EQ(h.access_number, c.access);
        EXPECT_EQ(h.status, c.status);
        EXPECT_EQ(h.signature, c.signature);
        const DecodedTelegram d = decode_all(t);
        if (c.variable_data) {
            EXPECT_EQ(d.header.secondary_address.c_str(), std::string(c.secondary));
            EXPECT_EQ(d.header.access_number.c_str(), std::string(c.access_text));
        }
        EXPECT_EQ(d.header.primary_address.c_str(), std::string("5"));
        ASSERT_EQ(d.records.size(), c.first_description[0] ? 1u : 0u);
        if (!d.records.empty()) {
            EXPECT_EQ(d.records[0].description, c.first_description);
            EXPECT_EQ(d.records[0].value, "1");
        }
    }
}

TEST(TypedHeader, EveryCiANonDataAnswerNamesWhatItIs) {
    EXPECT_EQ(records_position(0x72), 19);
    EXPECT_EQ(records_position(0x7A), 11);
    EXPECT_EQ(records_position(0x78), 7);
    for (uint8_t ci : {0x70, 0x71, 0x73, 0x74, 0x75, 0x76, 0x77, 0x79, 0x7B, 0x7C, 0x7D}) {
        SCOPED_TRACE(int{ci});
        EXPECT_EQ(records_position(ci), 0);
        EXPECT_NE(std::string(ci_field_name(ci)), "");
    }
    EXPECT_NE(std::string(ci_field_name(0x76)).find("most significant byte first"), std::string::npos);
    EXPECT_EQ(std::string(ci_field_name(0x51)), "");
}

}  // namespace
