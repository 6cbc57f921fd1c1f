/*
 * Tests `parseWhole`, which accepts a text only when the whole text is one number of the requested
 * type. Signs the type cannot hold, a leading '+', blanks, hex prefixes, fractions for integers
 * and values out of range are refused. A double accepts exponents and "inf".
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include "platform/WholeNumber.h"

namespace {

TEST(WholeNumber, AcceptsOnlyATextThatIsOneNumberOfTheType) {
    struct Case {
        const char* text;
        std::optional<std::int32_t> i32;
        std::optional<unsigned long> u;
    };
    const Case cases[] = {
        {"0", 0, 0ul},
        {"42", 42, 42ul},
        {"-7", -7, std::nullopt},
        {"2147483647", 2147483647, 2147483647ul},
        {"2147483648", std::nullopt, 2147483648ul},
        {"-2147483648", INT32_MIN, std::nullopt},
        {"", std::nullopt, std::nullopt},
        {"+1", std::nullopt, std::nullopt},
        {" 1", std::nullopt, std::nullopt},
        {"1 ", std::nullopt, std::nullopt},
        {"1x", std::nullopt, std::nullopt},
        {"0x10", std::nullopt, std::nullopt},
        {"1.5", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(platform::parseWhole<std::int32_t>(c.text), c.i32);
        EXPECT_EQ(platform::parseWhole<unsigned long>(c.text), c.u);
    }
    EXPECT_EQ(platform::parseWhole<double>("-0.25"), -0.25);
    EXPECT_EQ(platform::parseWhole<double>("1e3"), 1000.0);
    EXPECT_FALSE(platform::parseWhole<double>("1.5.2"));
    EXPECT_FALSE(platform::parseWhole<double>(""));
    EXPECT_TRUE(std::isinf(*platform::parseWhole<double>("inf"))) << "a caller that wants finite values says so";
    // Only the view's 2 characters are parsed, so "12" results rather than 123.
    EXPECT_EQ(platform::parseWhole<std::int32_t>(std::string_view("123", 2)), 12) << "the view's end, not a NUL";
}

}  // namespace
