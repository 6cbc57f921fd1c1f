#pragma once

// Conversions between Java's UTF-16 text and the process's narrow text (UTF-8 on Linux).
// Both directions are total: text that cannot be represented becomes U+FFFD, never garbage or a crash.

#include <cstddef>
#include <string>
#include <string_view>

namespace jbridge {

// Number of narrow bytes utf16ToNarrow writes for `text` (no terminator).
std::size_t narrowSize(std::u16string_view text);

// Encodes `text` into `out` (room for narrowSize(text) bytes) and returns the bytes written. Surrogate pairs
// become one 4-byte sequence; a surrogate without its partner becomes U+FFFD.
std::size_t utf16ToNarrow(std::u16string_view text, char* out);

// Decodes narrow text into UTF-16. Each ill-formed subsequence (stray continuation, overlong form, encoded
// surrogate, value past U+10FFFF, truncated sequence) becomes one U+FFFD.
std::u16string narrowToUtf16(std::string_view text);

}  // namespace jbridge
