#include <gtest/gtest.h>

#include <string>

#include "jplugins/lib/bridge/TextCodec.h"

namespace {

using jbridge::narrowSize;
using jbridge::narrowToUtf16;
using jbridge::utf16ToNarrow;

std::string toNarrow(std::u16string_view text) {
    std::string out(narrowSize(text), '\0');
    out.resize(utf16ToNarrow(text, out.data()));
    return out;
}

struct EncodeCase {
    std::u16string wide;
    std::string narrow;
};

TEST(TextCodec, Utf16ToNarrowEncodesEveryRangeAndReplacesLoneSurrogates) {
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
        EXPECT_EQ(narrowSize(c.wide), c.narrow.size());
        EXPECT_EQ(toNarrow(c.wide), c.narrow);
    }
}

struct DecodeCase {
    std::string narrow;
    std::u16string wide;
};

TEST(TextCodec, NarrowToUtf16DecodesWellFormedTextAndReplacesEachIllFormedPart) {
    const std::u16string R(1, char16_t(0xFFFD));
    const DecodeCase cases[] = {
        {"", u""},
        {"OK\r", u"OK\r"},
        {"D\xc3\xa9tecteur \xe2\x82\xac", u"D\u00e9tecteur \u20ac"},
        {"\xf0\x9f\x98\x80", u"\U0001F600"},
        {"\xe9t\xe9", R + u"t" + R},          // Latin-1 bytes, not UTF-8
        {"\x80x", R + u"x"},                  // stray continuation byte
        {"\xc0\xaf", R + R},                  // overlong form
        {"\xed\xa0\x80", R + R + R},          // an encoded surrogate
        {"\xf4\x90\x80\x80", R + R + R + R},  // past U+10FFFF
        {"a\xe2\x82", u"a" + R},              // truncated at the end
        {"\xe2\x82z", R + u"z"},              // truncated before an ASCII byte
        {"\xff", R},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(narrowToUtf16(c.narrow), c.wide) << "input bytes: " << c.narrow.size();
    }
}

TEST(TextCodec, RoundTripOfWellFormedText) {
    const std::u16string text = u"Lumetra2 \u00c4\u00f6\u00fc \u20ac \U0001F600 end";
    EXPECT_EQ(narrowToUtf16(toNarrow(text)), text);
}

}  // namespace
