#include <gtest/gtest.h>

#include <string>

#include "platform/Utf16.h"

namespace {

using platform::utf16ToUtf8;
using platform::utf8ToUtf16;

struct EncodeCase {
    std::u16string wide;
    std::string narrow;
};

TEST(Utf16, ToUtf8EncodesEveryRangeAndReplacesLoneSurrogates) {
    const EncodeCase cases[] = {
        {u"", ""},
        {u"Lumetra2 USB", "Lumetra2 USB"},
        {u"D\u00e9tecteur", "D\xc3\xa9tecteur"},                // two-byte form
        {u"\u20ac", "\xe2\x82\xac"},                            // three-byte form
        {u"\U0001F600x", "\xf0\x9f\x98\x80x"},                  // surrogate pair -> one four-byte form
        {std::u16string(1, char16_t(0xD83D)), "\xef\xbf\xbd"},  // high surrogate at the end
        {std::u16string{char16_t(0xDE00), u'a'},
         "\xef\xbf\xbd"
         "a"},  // low surrogate first
        {std::u16string{char16_t(0xD83D), u'a'},
         "\xef\xbf\xbd"
         "a"},                                                              // high surrogate, no partner
        {std::u16string{u'a', char16_t(0), u'b'}, std::string("a\0b", 3)},  // NUL kept (callers cut)
    };
    for (const auto& c : cases) {
        EXPECT_EQ(utf16ToUtf8(c.wide), c.narrow);
    }
}

struct DecodeCase {
    std::string narrow;
    std::u16string wide;
};

// Every byte outside a well-formed sequence is kept as the Latin-1 character of its value: nothing is lost.
TEST(Utf16, FromUtf8DecodesWellFormedTextAndKeepsEveryOtherByteAsLatin1) {
    const DecodeCase cases[] = {
        {"", u""},
        {"OK\r", u"OK\r"},
        {"D\xc3\xa9tecteur \xe2\x82\xac", u"D\u00e9tecteur \u20ac"},
        {"\xf0\x9f\x98\x80", u"\U0001F600"},
        {"\xe9t\xe9", u"\u00e9t\u00e9"},                    // Latin-1 bytes, not UTF-8
        {"\x80x", u"\u0080x"},                              // stray continuation byte
        {"\xc0\xaf", u"\u00c0\u00af"},                      // overlong form
        {"\xe0\x80\xaf", u"\u00e0\u0080\u00af"},            // overlong three-byte form
        {"\xed\xa0\x80", u"\u00ed\u00a0\u0080"},            // an encoded surrogate
        {"\xf4\x90\x80\x80", u"\u00f4\u0090\u0080\u0080"},  // past U+10FFFF
        {"a\xe2\x82", u"a\u00e2\u0082"},                    // cut at the end
        {"\xe2\x82z", u"\u00e2\u0082z"},                    // cut before an ASCII byte
        {"\xe2\x82\xc3\xa9", u"\u00e2\u0082\u00e9"},        // cut, then a well-formed sequence
        {"\xff", u"\u00ff"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(utf8ToUtf16(c.narrow), c.wide) << "input bytes: " << c.narrow.size();
    }
}

TEST(Utf16, RoundTripOfWellFormedText) {
    const std::u16string text = u"Lumetra2 \u00c4\u00f6\u00fc \u20ac \U0001F600 end";
    EXPECT_EQ(utf8ToUtf16(utf16ToUtf8(text)), text);
}

}  // namespace
