/*
 * Table tests for the NumberText readers and writers. They cover both the default-value and
 * failure-flag forms, clamping and wrapping at the 32-bit limits, and the exact text the writers
 * produce.
 */
#include <gtest/gtest.h>

#include <limits>

#include "plugins/telectl/protocol/NumberText.h"

namespace telectl {
namespace {

TEST(NumberTextTest, ReadIntWithDefault) {
    struct Case {
        const char* text;
        int32_t expected;
    };
    // "0x10" reads as 0 because only the leading "0" is decimal; the last case clamps to the
    // smallest 32-bit value.
    const Case cases[] = {
        {"4000abc", 4000},
        {"abc", 3000},
        {"  -12", -12},
        {"+7", 7},
        {"", 3000},
        {"-", 3000},
        {" 1 2", 1},
        {"99999999999", 2147483647},
        {"\t\n42", 42},
        {"0x10", 0},
        {"-99999999999", -2147483647 - 1},
    };
    // The literal 3000 selects the default-value form.
    for (const Case& c : cases) EXPECT_EQ(readInt(c.text, 3000), c.expected) << c.text;
    EXPECT_EQ(readInt(nullptr, 5), 5);
}

TEST(NumberTextTest, ReadIntFailureFlagLeavesValue) {
    // A modifiable variable selects the failure-flag form.
    int32_t value = 77;
    EXPECT_FALSE(readInt("x1", value));
    EXPECT_EQ(value, 77);
    EXPECT_TRUE(readInt(" 1 ", value));
    EXPECT_EQ(value, 1);
}

TEST(NumberTextTest, ReadReal) {
    struct Case {
        const char* text;
        double expected;
    };
    // "0x1p3" reads only its leading "0". "+3." works because scanReal removes the plus before
    // from_chars sees it.
    const Case cases[] = {
        {"1.5", 1.5},  {" -2e-3x", -0.002}, {".5", 0.5},    {"7", 7.0},      {"abc", -1.0}, {"", -1.0},
        {"inf", -1.0}, {"nan", -1.0},       {"0x1p3", 0.0}, {"1e999", -1.0}, {"+3.", 3.0},  {"2.25,1", 2.25},
    };
    for (const Case& c : cases) EXPECT_EQ(readReal(c.text, -1.0), c.expected) << c.text;
    double value = 4.0;
    EXPECT_FALSE(readReal("none", value));
    EXPECT_EQ(value, 4.0);
    EXPECT_TRUE(readReal("2.25", value));
    EXPECT_EQ(value, 2.25);
}

TEST(NumberTextTest, ReadUnsigned) {
    struct Case {
        const char* text;
        uint32_t max;
        bool read;
        uint32_t expected;
    };
    const Case cases[] = {
        {" 65535x", 0xFFFF, true, 65535},
        {"65536", 0xFFFF, false, 0},
        {"-1", 0xFFFF, false, 0},  // a 16-bit setting has no negative form
        {"-0", 0xFFFF, true, 0},
        {"+12", 0xFFFF, true, 12},
        {"-1", 0xFFFFFFFFu, true, 4294967295u},  // wraps modulo 2^32
        {"-4294967295", 0xFFFFFFFFu, true, 1},
        {"4294967296", 0xFFFFFFFFu, false, 0},
        {"99999999999999999999999", 0xFFFFFFFFu, false, 0},
        {"", 0xFFFFFFFFu, false, 0},
        {"-", 0xFFFFFFFFu, false, 0},
        {"x1", 0xFFFFFFFFu, false, 0},
    };
    for (const Case& c : cases) {
        // The value 77 shows that a failed read leaves the output unchanged.
        uint32_t value = 77;
        EXPECT_EQ(readUnsigned(c.text, c.max, value), c.read) << c.text;
        EXPECT_EQ(value, c.read ? c.expected : 77u) << c.text;
    }
    uint32_t value = 5;
    EXPECT_FALSE(readUnsigned(nullptr, 0xFFFF, value));
}

TEST(NumberTextTest, Writing) {
    EXPECT_EQ(writeInt(-42), "-42");
    EXPECT_EQ(writeInt(4294967295LL), "4294967295");
    struct Case {
        double value;
        const char* text;
    };
    // Six significant digits, in exponent form once the exponent reaches 6 or falls below -4:
    // 1234567 becomes "1.23457e+06", while 100000 stays plain.
    const Case reals[] = {{1.5, "1.5"},    {0.001, "0.001"}, {1234567.0, "1.23457e+06"}, {100000.0, "100000"},
                          {1e-5, "1e-05"}, {0.0, "0"},       {-2.25, "-2.25"},           {1.0 / 3, "0.333333"}};
    for (const Case& c : reals) EXPECT_EQ(writeReal(c.value), c.text) << c.value;
    EXPECT_EQ(writeFixed(12.345, 1), "12.3");
    EXPECT_EQ(writeFixed(0.5, 4), "0.5000");
    // The tie 2.5 is expected to round to the even neighbour, 2.
    EXPECT_EQ(writeFixed(2.5, 0), "2");
    EXPECT_EQ(writeFixed(-1.0, 2), "-1.00");
    EXPECT_EQ(writeFixed(std::numeric_limits<double>::infinity(), 2), "");
    EXPECT_EQ(writeFixed(std::numeric_limits<double>::quiet_NaN(), 2), "");
    // 1e300 has 301 integer digits; with the point and one decimal that makes 303 characters.
    EXPECT_EQ(writeFixed(1e300, 1).size(), 303u);
}

}  // namespace
}  // namespace telectl
