/*
 * Checks how commandBytes reads the command field: a backslash takes up to two hex digits of
 * either case as one byte, a backslash before any other character gives that character, and a
 * trailing backslash gives a zero byte.
 */
#include <gtest/gtest.h>

#include <string>

#include "burnertool/core/CommandBytes.h"

namespace burner {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(CommandBytes, EscapesAndLimits) {
    struct Case {
        std::string text;
        Bytes bytes;
    };
    const Case cases[] = {
        {"AT", {'A', 'T'}},
        {"\\41\\42", {'A', 'B'}},
        {"\\01", {0x01}},
        {"\\4A\\4a", {0x4A, 0x4A}},
        {"\\7z", {0x07, 'z'}},
        {"\\f", {0x0F}},
        {"\\123", {0x12, '3'}},
        {"a\\", {'a', 0x00}},
        {"\\\\41", {'\\', '4', '1'}},
        {"\\zq", {'z', 'q'}},
        {"", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(commandBytes(c.text), c.bytes) << c.text;

    std::string longText(300, 'x');
    EXPECT_EQ(commandBytes(longText).size(), kMaxCommandLength);
    // The limit counts characters of the field, before the escapes are read.
    std::string escapes;
    // The field is cut at the limit before the escapes are decoded, so far fewer bytes than
    // escapes come out.
    for (int i = 0; i < 100; ++i) escapes += "\\41";
    EXPECT_EQ(commandBytes(escapes).size(), 85u);
}

}  // namespace
}  // namespace burner
