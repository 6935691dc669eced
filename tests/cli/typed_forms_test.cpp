// The typed forms against each other: the JSON value is the CSV's exact decimal (a number where
// a double gives it back, a text otherwise), a date no calendar has is null with its bytes
// kept, and a NUL inside a text stays in it.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "cli/decode_command.h"
#include "test_support.h"

namespace {

// The first record of a telegram around the record bytes, in both forms.
struct Forms {
    nlohmann::json json;
    std::vector<std::string> csv;  // the record's row, split at commas outside quotes
};


Forms both_forms(const std::string& records) {
    const std::string line = to_hex(long_frame_around(hex("08 05 72 78 56 34 12 3A 63 01 07 00 00 00 00 " + records)));
    Forms forms;
    for (DecodeFormat format : {DecodeFormat::json, DecodeFormat::csv}) {
        std::istringstream in(line);
        std::ostringstream out, err;
        EXPECT_EQ(run_decode(in, out, err, format), 0) << err.str();
        if (format == DecodeFormat::json) {
            forms.json = nlohmann::json::parse(out.str())["telegrams"][0]["records"][0];
            continue;
        }
        std::istringstream rows(out.str());
        std::string header, row;
        std::getline(rows, header);
        std::getline(rows, row);
        if (!row.empty() && row.back() == '\r') row.pop_back();
        forms.csv = csv_fields(row);
    }
    return forms;
}

// CSV columns: secondary,telegram,record,function,storage,tariff,subunit,quantity,value,unit,
// date,text,dif,vif,data,...
constexpr int kCsvValue = 8, kCsvDate = 10, kCsvText = 11, kCsvData = 14;

TEST(TypedForms, JsonNumbersAreTheCsvDecimal) {
    struct Case {
        const char* what;
        const char* records;
        const char* csv;
        const char* json;  // as dumped
    };
    const Case cases[] = {
        {"a decimal a double gives back", "04 13 65 00 00 00", "0.101", "0.101"},
        {"2^53 + 1 thousandths", "07 13 01 00 00 00 00 00 20 00", "9007199254740.993", "\"9007199254740.993\""},
        {"2^53 whole", "07 16 00 00 00 00 00 00 20 00", "9007199254740992", "9007199254740992"},
        {"2^53 + 1 whole", "07 16 01 00 00 00 00 00 20 00", "9007199254740993", "\"9007199254740993\""},
        {"the largest 64-bit integer", "07 16 FF FF FF FF FF FF FF 7F", "9223372036854775807",
         "\"9223372036854775807\""},
        {"a negative decimal", "02 5A F4 FF", "-1.2", "-1.2"},
        {"a real", "05 16 CD CC CC 3D", "0.1", "0.1"},
        {"a small real", "05 16 01 00 00 00", "1e-45", "1e-45"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Forms forms = both_forms(c.records);
        ASSERT_GT(forms.csv.size(), static_cast<std::size_t>(kCsvData));
        EXPECT_EQ(forms.csv[kCsvValue], c.csv);
        EXPECT_EQ(forms.json["value"].dump(), c.json);
    }
}

TEST(TypedForms, DatesNoCalendarHasAreNullWithTheirBytes) {
    struct Case {
        const char* what;
        const char* records;
        const char* date;  // "" for null
        const char* data;
    };
    const Case cases[] = {
        {"29 February of a leap year", "02 6C 1D 32", "2024-02-29", "1d32"},
        {"31 February", "02 6C 1F 32", "", "1f32"},
        {"29 February of 2023", "02 6C FD 22", "", "fd22"},
        {"31 April, with a time", "04 6D 00 0C 1F 34", "", "000c1f34"},
        {"30 April, with a time", "04 6D 00 0C 1E 34", "2024-04-30T12:00", "000c1e34"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Forms forms = both_forms(c.records);
        ASSERT_GT(forms.csv.size(), static_cast<std::size_t>(kCsvData));
        EXPECT_EQ(forms.csv[kCsvDate], c.date);
        EXPECT_EQ(forms.json["date"], c.date[0] ? nlohmann::json(c.date) : nlohmann::json(nullptr));
        EXPECT_EQ(forms.json["data"], c.data);
        EXPECT_EQ(forms.csv[kCsvData], c.data);
    }
}

TEST(TypedForms, ANulInsideATextIsKept) {
    struct Case {
        const char* what;
        const char* records;  // characters are sent last first
        std::string text;
        const char* display;
    };
    const Case cases[] = {
        {"a NUL inside", "0D FD 0C 03 62 00 61", std::string("a\0b", 3), "a"},
        {"NULs at the end", "0D FD 0C 04 00 00 62 61", "ab", "ab"},
        {"no NUL", "0D FD 0C 02 62 61", "ab", "ab"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Forms forms = both_forms(c.records);
        ASSERT_GT(forms.csv.size(), static_cast<std::size_t>(kCsvData));
        EXPECT_EQ(forms.json["text"], c.text);
        EXPECT_EQ(forms.csv[kCsvText], c.text);
        EXPECT_EQ(forms.json["display"]["value"], c.display);
    }
}

}  // namespace
