// The one conversion between UTF-16 and the process's narrow text (UTF-8), for UTF-16LE settings files and for
// Java's strings. Header-only, so that the JNI libraries take it without linking the rest of platform/.
//
// Both directions are total, and bad input has one policy: nothing is dropped.
// - UTF-16 to UTF-8: a surrogate without its partner becomes U+FFFD (no UTF-8 form exists for it).
// - UTF-8 to UTF-16: well-formed sequences decode as UTF-8; every byte that is not part of one (8-bit text from a
//   Windows code page, a stray continuation, an overlong form, an encoded surrogate, a value past U+10FFFF, a cut
//   sequence) stands for the Latin-1 character of its value. Settings written into a UTF-16 file by a client that
//   speaks an 8-bit code page keep their letters, and a Java string made from such bytes shows them, where a
//   replacement character would lose them.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

namespace utf16detail {

inline void appendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// The code point of the well-formed UTF-8 sequence at text[i] and its length, or 0 when none starts there.
inline std::size_t decodeUtf8(std::string_view text, std::size_t i, char32_t& c) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    std::size_t need = 0;
    // The valid range of the first continuation byte rules out overlong forms, surrogates and values past U+10FFFF
    // in one test (the table of well-formed UTF-8 byte sequences).
    unsigned char lo = 0x80, hi = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        need = 1;
        c = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        need = 2;
        c = lead & 0x0Fu;
        if (lead == 0xE0) lo = 0xA0;
        if (lead == 0xED) hi = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        need = 3;
        c = lead & 0x07u;
        if (lead == 0xF0) lo = 0x90;
        if (lead == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    if (i + need >= text.size()) return 0;
    for (std::size_t k = 1; k <= need; ++k) {
        const unsigned char b = byte(i + k);
        if (b < (k == 1 ? lo : 0x80) || b > (k == 1 ? hi : 0xBF)) return 0;
        c = (c << 6) | (b & 0x3Fu);
    }
    return need + 1;
}

}  // namespace utf16detail

/// UTF-16 units to UTF-8; a surrogate without its partner becomes U+FFFD.
inline std::string utf16ToUtf8(std::u16string_view units) {
    std::string out;
    out.reserve(units.size());
    for (std::size_t i = 0; i < units.size(); ++i) {
        char32_t c = units[i];
        const bool high = c >= 0xD800 && c <= 0xDBFF;
        if (high && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (char32_t(units[i + 1]) - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        utf16detail::appendUtf8(out, c);
    }
    return out;
}

/// UTF-8 to UTF-16 units; each byte outside a well-formed sequence becomes the Latin-1 character of its value.
inline std::u16string utf8ToUtf16(std::string_view text) {
    std::u16string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        char32_t c = static_cast<unsigned char>(text[i]);
        std::size_t n = 1;
        if (c >= 0x80) {
            if (const std::size_t length = utf16detail::decodeUtf8(text, i, c); length != 0)
                n = length;
            else
                c = static_cast<unsigned char>(text[i]);
        }
        if (c >= 0x10000) {
            out += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
            out += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            out += static_cast<char16_t>(c);
        }
        i += n;
    }
    return out;
}

}  // namespace platform
