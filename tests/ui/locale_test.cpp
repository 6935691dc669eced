// The program runs under its users' locale (the tests under fr_FR.UTF-8, see main.cpp),
// but numbers are written and read with "." as the decimal point.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <string>

#include "platform/text.h"

namespace {

TEST(FrenchLocale, NumbersKeepTheDecimalPoint) {
    const char* monetary = std::setlocale(LC_MONETARY, nullptr);
    ASSERT_NE(monetary, nullptr);
    ASSERT_EQ(std::string(monetary).rfind("fr_FR", 0), 0u)
        << "the fr_FR.UTF-8 locale is missing (scripts/setup generates it), so this test proves nothing";
    EXPECT_STREQ(std::setlocale(LC_NUMERIC, nullptr), "C");
    FixedText<32> text;
    text.format("%.1f Ohm", 1095.0);
    EXPECT_EQ(text, "1095.0 Ohm");
    EXPECT_EQ(std::strtod("21.2", nullptr), 21.2);
}

}  // namespace
