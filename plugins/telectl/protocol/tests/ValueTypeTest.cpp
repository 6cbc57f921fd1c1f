/*
 * Checks the telectl value-type helpers: the name and byte size of each type code, numeric ranges,
 * writing typed arrays as text into a bounded buffer, and reading whitespace-separated text back
 * into typed arrays. Formatting goes through a helper that puts guard bytes after the buffer to
 * catch writes past the given size. Parsing cases start from sentinel contents, so each test can
 * see which elements were written, zeroed or left alone.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "plugins/telectl/protocol/ValueType.h"

namespace telectl {
namespace {

// Gives formatValues a buffer of size bytes plus 8 guard bytes, all filled with '#', and expects a
// result of 0. The byte at index size must still be '#'. For size 6, indexes 6 to 13 are guards.
// The returned string stops at the first zero byte, so formatValues must terminate its text within
// size.
std::string format(int32_t type, const void* src, int32_t count, bool fixed = false, int32_t size = 256) {
    std::vector<char> buffer(static_cast<size_t>(size) + 8, '#');
    EXPECT_EQ(formatValues(type, src, count, buffer.data(), size, fixed), 0);
    EXPECT_EQ(buffer[static_cast<size_t>(size)], '#') << "wrote beyond the buffer size";
    return std::string(buffer.data());
}

// Codes 0 to 11 index both tables. Code 11 and any code outside 0..11, such as 12 or -1, share the
// name "UKNOWN" and size 0. Bool and string both report 4 bytes.
TEST(ValueTypeTest, NamesAndSizes) {
    const char* names[] = {"BOOL", "CHAR", "UCHAR", "BYTE",   "I16",    "U16",
                           "I32",  "U32",  "FLOAT", "DOUBLE", "STRING", "UKNOWN"};
    const int32_t sizes[] = {4, 1, 1, 1, 2, 2, 4, 4, 4, 8, 4, 0};
    for (int32_t code = 0; code <= 11; ++code) {
        EXPECT_STREQ(typeName(code), names[code]) << code;
        EXPECT_EQ(typeSize(code), sizes[code]) << code;
    }
    EXPECT_STREQ(typeName(12), "UKNOWN");
    EXPECT_STREQ(typeName(-1), "UKNOWN");
    EXPECT_EQ(typeSize(12), 0);
}

// The float and double minimums are the smallest positive normal values, like FLT_MIN and DBL_MIN,
// not the most negative values. String, unknown and out-of-range codes give 0..0. The comparisons
// are exact.
TEST(ValueTypeTest, Ranges) {
    struct Case {
        int32_t type;
        double minimum, maximum;
    };
    const Case cases[] = {
        {kTypeBool, 0, 1},
        {kTypeChar, -128, 127},
        {kTypeUChar, 0, 255},
        {kTypeByte, 0, 255},
        {kTypeI16, -32768, 32767},
        {kTypeU16, 0, 65535},
        {kTypeI32, -2147483648.0, 2147483647.0},
        {kTypeU32, 0, 4294967295.0},
        {kTypeFloat, 1.1754943508222875e-38, 3.4028234663852886e38},
        {kTypeDouble, 2.2250738585072014e-308, 1.7976931348623157e308},
        {kTypeString, 0, 0},
        {kTypeUnknown, 0, 0},
        {12, 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(typeRange(c.type).minimum, c.minimum) << c.type;
        EXPECT_EQ(typeRange(c.type).maximum, c.maximum) << c.type;
    }
}

// Each value is followed by one space, including the last. Reals without fixed use five
// significant digits and switch to exponent form when needed: 123456.0 becomes 1.2346e+05, while
// 0.1 stays 0.1. With fixed, reals get six decimals. For bools, any nonzero value prints TRUE,
// including -5.
TEST(ValueTypeTest, FormatNumbers) {
    const int32_t i32[] = {1, -2, 3};
    EXPECT_EQ(format(kTypeI32, i32, 3), "1 -2 3 ");
    const uint32_t u32[] = {4294967295u};
    EXPECT_EQ(format(kTypeU32, u32, 1), "4294967295 ");
    const uint8_t bytes[] = {200, 0};
    EXPECT_EQ(format(kTypeByte, bytes, 2), "200 0 ");
    const int16_t i16[] = {-32768, 7};
    EXPECT_EQ(format(kTypeI16, i16, 2), "-32768 7 ");
    const uint16_t u16[] = {65535};
    EXPECT_EQ(format(kTypeU16, u16, 1), "65535 ");
    const int32_t bools[] = {0, 1, -5};
    EXPECT_EQ(format(kTypeBool, bools, 3), "FALSE TRUE TRUE ");
    const double d[] = {0.1};
    EXPECT_EQ(format(kTypeDouble, d, 1), "0.1 ");
    EXPECT_EQ(format(kTypeDouble, d, 1, true), "0.100000 ");
    const double many[] = {123456.0, 1e-7, -2.5};
    EXPECT_EQ(format(kTypeDouble, many, 3), "1.2346e+05 1e-07 -2.5 ");
    const float f[] = {1.5f, 0.25f};
    EXPECT_EQ(format(kTypeFloat, f, 2), "1.5 0.25 ");
    EXPECT_EQ(format(kTypeFloat, f, 1, true), "1.500000 ");
}

// Char types print count bytes as text and stop early at a zero byte, with no separating spaces. A
// string value counts as one item and prints up to its terminator. With size 4 only 3 characters
// fit beside the terminator, so "abcdef" gives "abc" for both kinds.
TEST(ValueTypeTest, FormatTextTypes) {
    EXPECT_EQ(format(kTypeChar, "abcdef", 4), "abcd");
    EXPECT_EQ(format(kTypeUChar, "ab\0cd", 5), "ab");  // a zero byte ends the text
    EXPECT_EQ(format(kTypeString, "hello\0junk", 1), "hello");
    EXPECT_EQ(format(kTypeChar, "abcdef", 6, false, 4), "abc");
    EXPECT_EQ(format(kTypeString, "abcdef", 2, false, 4), "abc");
}

// A full buffer cuts the output to size-1 characters, and the call still returns 0. With size 6,
// "111 " plus "2" fills the 5 usable bytes and 333 is skipped. Size 1 leaves room for the
// terminator only.
TEST(ValueTypeTest, FormatCutsAtBufferAndSkipsTheRest) {
    const int32_t values[] = {111, 222, 333};
    EXPECT_EQ(format(kTypeI32, values, 3, false, 6), "111 2");
    EXPECT_EQ(format(kTypeI32, values, 3, false, 1), "");
    const int32_t bools[] = {1, 0};
    // "TRUE " takes 5 of the 7 usable bytes, so "FALSE" is cut mid-word to "FA".
    EXPECT_EQ(format(kTypeBool, bools, 2, false, 8), "TRUE FA");
}

// Size 0 is the only failing case here: it returns -1 and leaves the buffer untouched, without
// even a terminator. Unknown types and count 0 succeed with empty text.
TEST(ValueTypeTest, FormatFailuresAndUnknownType) {
    const int32_t value = 5;
    char buffer[8] = "xxxxxxx";
    EXPECT_EQ(formatValues(kTypeI32, &value, 1, buffer, 0, false), -1);
    EXPECT_STREQ(buffer, "xxxxxxx");
    EXPECT_EQ(format(kTypeUnknown, &value, 1), "");
    EXPECT_EQ(format(12, &value, 1), "");
    EXPECT_EQ(format(kTypeI32, &value, 0), "");
}

// Words match in any case, but only where an item starts: " true" with a leading space fails,
// while "  -3 x" reads as a number and keeps -3. A word needs no separator after it, as in
// "falsetrue", and "trueXfalse" still gives 1 then 0. When the text ends early ("fAlSe", "") the
// result is 0 and later elements keep 7.
TEST(ValueTypeTest, ParseBool) {
    struct Case {
        const char* text;
        int32_t result;
        int32_t first, second;  // values after parsing into {7, 7}
    };
    // "yes" fails and writes nothing. "true maybe" fails after writing the first element and
    // leaves the second at 7. "  -3 x" instead succeeds and sets the second element to 0.
    const Case cases[] = {
        {"TRUE false", 0, 1, 0}, {"1 0", 0, 1, 0},        {"yes", -1, 7, 7},   {"  -3 x", 0, -3, 0},
        {"fAlSe", 0, 0, 7},      {"true", 0, 1, 7},       {"", 0, 7, 7},       {"true maybe", -1, 1, 7},
        {"falsetrue", 0, 0, 1},  {"trueXfalse", 0, 1, 0}, {" true", -1, 7, 7},
    };
    for (const Case& c : cases) {
        int32_t values[2] = {7, 7};
        EXPECT_EQ(parseValues(kTypeBool, values, 2, c.text), c.result) << c.text;
        EXPECT_EQ(values[0], c.first) << c.text;
        EXPECT_EQ(values[1], c.second) << c.text;
    }
}

TEST(ValueTypeTest, ParseBoolWordAtEndReadsNothingBeyondText) {
    // Exactly four bytes, no terminator after them in the allocation: ASan reports a read beyond.
    std::vector<char> text = {'t', 'r', 'u', 'e', '\0'};
    int32_t value = 9;
    EXPECT_EQ(parseValues(kTypeBool, &value, 1, text.data()), 0);
    EXPECT_EQ(value, 1);
    // With count 2 the text runs out after one word, so the second element keeps its 9 and the
    // result is still 0.
    int32_t two[2] = {9, 9};
    EXPECT_EQ(parseValues(kTypeBool, two, 2, text.data()), 0);
    EXPECT_EQ(two[0], 1);
    EXPECT_EQ(two[1], 9);
}

// Too few values returns -1 and zeroes each element not read: the third 9 becomes 0. Any
// whitespace separates values, text after the last needed value is ignored, and a comma ends the
// reading.
TEST(ValueTypeTest, ParseIntegers) {
    int32_t i32[3] = {9, 9, 9};
    EXPECT_EQ(parseValues(kTypeI32, i32, 3, "5 6"), -1);
    EXPECT_EQ(i32[0], 5);
    EXPECT_EQ(i32[1], 6);
    EXPECT_EQ(i32[2], 0);

    EXPECT_EQ(parseValues(kTypeI32, i32, 3, " -1\t+2\n3 trailing"), 0);
    EXPECT_EQ(i32[0], -1);
    EXPECT_EQ(i32[1], 2);
    EXPECT_EQ(i32[2], 3);

    EXPECT_EQ(parseValues(kTypeI32, i32, 2, "1,2"), -1);  // a comma stops the reading
    EXPECT_EQ(i32[0], 1);
    EXPECT_EQ(i32[1], 0);

    // Narrow types keep the low bits of the value read: 300 is 0x12C, so a byte gets 44. -1 gives
    // 255, 65535 in I16 gives -1, and 65536 in U16 gives 0.
    uint8_t bytes[2];
    EXPECT_EQ(parseValues(kTypeByte, bytes, 2, "300 -1"), 0);  // low 8 bits
    EXPECT_EQ(bytes[0], 44);
    EXPECT_EQ(bytes[1], 255);

    int16_t i16[1];
    EXPECT_EQ(parseValues(kTypeI16, i16, 1, "65535"), 0);
    EXPECT_EQ(i16[0], -1);

    uint16_t u16[2];
    EXPECT_EQ(parseValues(kTypeU16, u16, 2, "65536 -1"), 0);
    EXPECT_EQ(u16[0], 0);
    EXPECT_EQ(u16[1], 65535);

    uint32_t u32[2];
    EXPECT_EQ(parseValues(kTypeU32, u32, 2, "4294967295 99999999999"), 0);
    EXPECT_EQ(u32[0], 4294967295u);
    EXPECT_EQ(u32[1], 4294967295u);  // beyond the range: the largest value

    // I32 also saturates, so 99999999999 gives 2147483647, unlike the wrapping of the 8- and
    // 16-bit types.
    EXPECT_EQ(parseValues(kTypeI32, i32, 1, "99999999999"), 0);
    EXPECT_EQ(i32[0], 2147483647);
}

// Reals accept a leading dot, an exponent and a plus sign. As with integers, a failed read sets
// the unread element to 0.0.
TEST(ValueTypeTest, ParseReals) {
    double d[3] = {9, 9, 9};
    EXPECT_EQ(parseValues(kTypeDouble, d, 3, "0.5 -1e3 .25"), 0);
    EXPECT_EQ(d[0], 0.5);
    EXPECT_EQ(d[1], -1000.0);
    EXPECT_EQ(d[2], 0.25);
    EXPECT_EQ(parseValues(kTypeDouble, d, 2, "1.5 abc"), -1);
    EXPECT_EQ(d[0], 1.5);
    EXPECT_EQ(d[1], 0.0);
    float f[2];
    EXPECT_EQ(parseValues(kTypeFloat, f, 2, "+2.5e1 3"), 0);
    EXPECT_EQ(f[0], 25.0f);
    EXPECT_EQ(f[1], 3.0f);
}

// Char text shorter than count is copied and zero-filled up to count: "ab" fills 4 bytes as a, b,
// 0, 0.
TEST(ValueTypeTest, ParseText) {
    char chars[4] = {'x', 'x', 'x', 'x'};
    EXPECT_EQ(parseValues(kTypeChar, chars, 4, "ab"), 0);
    EXPECT_EQ(std::memcmp(chars, "ab\0\0", 4), 0);
    char exact[5] = {'x', 'x', 'x', 'x', 'x'};
    EXPECT_EQ(parseValues(kTypeString, exact, 4, "abcdef"), 0);
    EXPECT_EQ(std::memcmp(exact, "abcdx", 5), 0);  // no terminator added, nothing beyond count written
}

// An unknown code fails before any element is touched, so value stays 7. Numeric failures, by
// contrast, zero the elements not read.
TEST(ValueTypeTest, ParseUnknownTypeWritesNothing) {
    int32_t value = 7;
    EXPECT_EQ(parseValues(kTypeUnknown, &value, 1, "1"), -1);
    EXPECT_EQ(parseValues(42, &value, 1, "1"), -1);
    EXPECT_EQ(value, 7);
}

}  // namespace
}  // namespace telectl
