/*
 * Turns the command field's text into the bytes written to the device, honouring backslash
 * escapes. hexValue maps one hexadecimal digit of either case to 0 to 15, or to -1 for any other
 * character.
 */
#include "burnertool/core/CommandBytes.h"

namespace burner {

namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace

std::vector<std::uint8_t> commandBytes(std::string_view text) {
    // Truncation comes first, so a '\' that ends up as the 255th character is read as the trailing
    // zero byte.
    text = text.substr(0, kMaxCommandLength);
    std::vector<std::uint8_t> bytes;
    bytes.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        char c = text[i];
        if (c != '\\') {
            bytes.push_back(static_cast<std::uint8_t>(c));
            ++i;
            continue;
        }
        if (i + 1 == text.size()) {  // nothing follows: the terminator's zero byte
            bytes.push_back(0);
            ++i;
            continue;
        }
        int high = hexValue(text[i + 1]);
        if (high < 0) {
            bytes.push_back(static_cast<std::uint8_t>(text[i + 1]));
            i += 2;
            continue;
        }
        // The bound check lets a lone digit at the very end stand as one byte, e.g. a trailing
        // "\A" gives 0x0A.
        int low = i + 2 < text.size() ? hexValue(text[i + 2]) : -1;
        if (low < 0) {
            bytes.push_back(static_cast<std::uint8_t>(high));
            i += 2;
        } else {
            // E.g. "\ff" gives 15*16+15 = 255 and consumes three characters.
            bytes.push_back(static_cast<std::uint8_t>(high * 16 + low));
            i += 3;
        }
    }
    return bytes;
}

}  // namespace burner
