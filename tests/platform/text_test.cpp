#include <gtest/gtest.h>

#include <cstring>
#include <type_traits>

#include "platform/text.h"

namespace {

TEST(FixedText, CutsAtCapacityAndStaysTerminated) {
    FixedText<8> t;
    t.set("abcdefghij");
    EXPECT_EQ(t.view(), "abcdefg");
    EXPECT_EQ(t.buf[7], '\0');

    t.set("abc");
    t.append_format("%d", 123456);
    EXPECT_EQ(t.view(), "abc1234");
    t.append("xyz");
    EXPECT_EQ(t.view(), "abc1234");
    t.append('q');
    EXPECT_EQ(t.size(), 7u);

    t.format("%s-%s", "long", "longer");
    EXPECT_EQ(t.view(), "long-lo");
    t.set(std::string_view("ab\0cd", 5));  // bytes past a zero are not text
    EXPECT_TRUE(t == "ab");
    t.append(nullptr);
    EXPECT_TRUE(t == "ab");
}

TEST(FixedText, AZeroedRecordHoldsEmptyTexts) {
    static_assert(std::is_trivially_copyable_v<FixedText<32>>);
    struct Record {
        FixedText<32> name;
        FixedText<255> info;
    };
    Record r;
    std::memset(&r, 0, sizeof r);
    EXPECT_TRUE(r.name.empty());
    EXPECT_TRUE(r.info == "");
    r.name.set("Tarvo");
    FixedText<255> other;
    other.set("Tarvo");
    EXPECT_TRUE(r.name == other);
    other.append("!");
    EXPECT_FALSE(r.name == other);
}

TEST(TextConversion, Cp1252ToUtf8AndBack) {
    const struct {
        const char* cp1252;
        const char* utf8;
    } cases[] = {
        {"\xB0" "C", "\xC2\xB0" "C"},
        {"\x80", "\xE2\x82\xAC"},                 // euro sign
        {"R\xE9sistance", "R\xC3\xA9sistance"},   // é
        {"\x9F\xFF", "\xC5\xB8\xC3\xBF"},         // Ÿ ÿ
        {"plain", "plain"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.utf8);
        EXPECT_EQ(cp1252_to_utf8(c.cp1252), c.utf8);
        EXPECT_EQ(utf8_to_cp1252(c.utf8), c.cp1252);
        EXPECT_TRUE(is_valid_utf8(cp1252_to_utf8(c.cp1252)));
    }
    // No Windows-1252 form, or not UTF-8 at all: one '?' per character or stray byte.
    EXPECT_EQ(utf8_to_cp1252("\xE4\xB8\xAD" "x"), "?x");
    EXPECT_EQ(utf8_to_cp1252("a\xB0" "b"), "a?b");
}

TEST(TextConversion, EveryAssignedCp1252ByteRoundTrips) {
    for (int b = 1; b < 256; ++b) {
        if (b == 0x81 || b == 0x8D || b == 0x8F || b == 0x90 || b == 0x9D) continue;  // unassigned
        std::string byte(1, static_cast<char>(b));
        EXPECT_EQ(utf8_to_cp1252(cp1252_to_utf8(byte)), byte) << "byte " << b;
    }
}

TEST(TextConversion, InvalidUtf8IsDetected) {
    const struct {
        const char* text;
        bool valid;
    } cases[] = {
        {"", true},
        {"S\xC3\xA9lection", true},
        {"\xF0\x9F\x98\x80", true},   // four bytes
        {"\xB0", false},              // a Windows-1252 degree sign
        {"\xC3", false},              // cut short
        {"\xE2\x82", false},
        {"\xC0\xAF", false},          // overlong
        {"\xED\xA0\x80", false},      // surrogate
        {"\xF4\x90\x80\x80", false},  // above U+10FFFF
        {"\xC3\x28", false},          // bad continuation
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(is_valid_utf8(c.text), c.valid);
    }
}

}  // namespace
