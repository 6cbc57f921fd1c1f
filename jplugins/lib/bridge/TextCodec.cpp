/*
 * Converts between UTF-16 and UTF-8 narrow text without ever failing. forEachCodePoint is the one
 * walk over UTF-16, used both to count bytes (narrowSize) and to write them (utf16ToNarrow), so a
 * buffer sized by the first holds exactly what the second writes. narrowToUtf16 decodes on its
 * own, checking each sequence against the well-formed byte ranges and emitting surrogate pairs
 * through appendUtf16. Ill-formed input in either direction becomes U+FFFD.
 */
#include "jplugins/lib/bridge/TextCodec.h"

namespace jbridge {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool isHighSurrogate(char16_t c) {
    return c >= 0xD800 && c <= 0xDBFF;
}
bool isLowSurrogate(char16_t c) {
    return c >= 0xDC00 && c <= 0xDFFF;
}

// Walks `text` as code points, pairing surrogates; an unpaired one yields U+FFFD.
template <typename Visit>
void forEachCodePoint(std::u16string_view text, Visit&& visit) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        char16_t c = text[i];
        if (isHighSurrogate(c) && i + 1 < text.size() && isLowSurrogate(text[i + 1])) {
            // Example: D83D DE00 gives 0x3D << 10 = 0xF400, plus 0x200, plus 0x10000, which is
            // U+1F600.
            visit(0x10000 + ((char32_t(c) - 0xD800) << 10) + (char32_t(text[i + 1]) - 0xDC00));
            ++i;
        } else if (isHighSurrogate(c) || isLowSurrogate(c)) {
            visit(kReplacement);
        } else {
            visit(char32_t(c));
        }
    }
}

// Must choose the same lengths as the branches of utf16ToNarrow, or narrowSize would size the
// buffer wrongly; input from UTF-16 never exceeds U+10FFFF, so 4 bytes is the most.
std::size_t encodedLength(char32_t cp) {
    if (cp < 0x80) return 1;
    if (cp < 0x800) return 2;
    if (cp < 0x10000) return 3;
    return 4;
}

void appendUtf16(std::u16string& out, char32_t cp) {
    if (cp < 0x10000) {
        out.push_back(char16_t(cp));
    } else {
        cp -= 0x10000;
        // Example: U+1F600 minus 0x10000 is 0xF600; its top ten bits 0x3D give D83D and its low
        // ten bits 0x200 give DE00.
        out.push_back(char16_t(0xD800 + (cp >> 10)));
        out.push_back(char16_t(0xDC00 + (cp & 0x3FF)));
    }
}

}  // namespace

std::size_t narrowSize(std::u16string_view text) {
    std::size_t size = 0;
    forEachCodePoint(text, [&](char32_t cp) { size += encodedLength(cp); });
    return size;
}

// Writes no terminator; `out` needs room for narrowSize(text) bytes.
std::size_t utf16ToNarrow(std::u16string_view text, char* out) {
    std::size_t n = 0;
    forEachCodePoint(text, [&](char32_t cp) {
        if (cp < 0x80) {
            out[n++] = char(cp);
        } else if (cp < 0x800) {
            out[n++] = char(0xC0 | (cp >> 6));
            out[n++] = char(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out[n++] = char(0xE0 | (cp >> 12));
            out[n++] = char(0x80 | ((cp >> 6) & 0x3F));
            out[n++] = char(0x80 | (cp & 0x3F));
        } else {
            out[n++] = char(0xF0 | (cp >> 18));
            out[n++] = char(0x80 | ((cp >> 12) & 0x3F));
            out[n++] = char(0x80 | ((cp >> 6) & 0x3F));
            out[n++] = char(0x80 | (cp & 0x3F));
        }
    });
    return n;
}

std::u16string narrowToUtf16(std::string_view text) {
    std::u16string out;
    // A UTF-16 result never has more code units than the input has bytes (a 4-byte sequence gives
    // 2 units), so this reserve is enough.
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        unsigned char lead = static_cast<unsigned char>(text[i]);
        if (lead < 0x80) {
            out.push_back(char16_t(lead));
            ++i;
            continue;
        }
        std::size_t need;
        char32_t cp;
        // Valid range of the first continuation byte, which rules out overlong forms, surrogates and
        // values past U+10FFFF in one test (the table of well-formed UTF-8 byte sequences).
        unsigned char lo = 0x80, hi = 0xBF;
        // 0xC0 and 0xC1 can only start overlong 2-byte forms, so like bare continuation bytes and
        // 0xF5 to 0xFF they take the final branch and become one U+FFFD each.
        if (lead >= 0xC2 && lead <= 0xDF) {
            need = 1;
            cp = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            need = 2;
            cp = lead & 0x0F;
            // E0 needs A0 or more (else overlong), ED stops at 9F (else a surrogate D800 to DFFF);
            // below, F0 needs 90 or more and F4 stops at 8F (past U+10FFFF).
            if (lead == 0xE0) lo = 0xA0;
            if (lead == 0xED) hi = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            need = 3;
            cp = lead & 0x07;
            if (lead == 0xF0) lo = 0x90;
            if (lead == 0xF4) hi = 0x8F;
        } else {
            out.push_back(char16_t(kReplacement));
            ++i;
            continue;
        }
        std::size_t j = i + 1;
        bool ok = true;
        // `j` moves past each accepted byte only; on a break it points at the offending byte.
        // Example: "\xE2\x82A" accepts 82, fails at 'A', gives one U+FFFD, and 'A' is then decoded
        // on its own.
        for (std::size_t k = 0; k < need; ++k, ++j) {
            if (j >= text.size()) {
                ok = false;
                break;
            }
            unsigned char c = static_cast<unsigned char>(text[j]);
            unsigned char min = k == 0 ? lo : 0x80;
            unsigned char max = k == 0 ? hi : 0xBF;
            if (c < min || c > max) {
                ok = false;
                break;
            }
            // Each continuation byte adds six bits; "\xC3\xA9" gives (0x03 << 6) | 0x29 = 0xE9.
            cp = (cp << 6) | (c & 0x3F);
        }
        // On failure the maximal valid prefix is replaced as one unit and decoding resumes at the offending byte.
        appendUtf16(out, ok ? cp : kReplacement);
        // For a sequence cut off by the end of text, `j` equals text.size() and the loop ends.
        i = j;
    }
    return out;
}

}  // namespace jbridge
