// Base64 of any bytes: the promised length, only alphabet characters and line feeds where they belong, the text
// decodes back, and pieces encoded one after the other give the same text.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/FuzzCheck.h"
#include "plugins/telectl/devices/Base64.h"

namespace {

int valueOf(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// A strict decoder: groups of four alphabet characters, "=" only in the last group.
std::vector<std::uint8_t> decode(const std::string& text) {
    std::vector<std::uint8_t> out;
    std::string chars;
    for (char c : text) {
        if (c != '\n') chars += c;
    }
    FUZZ_CHECK(chars.size() % 4 == 0);
    for (size_t i = 0; i < chars.size(); i += 4) {
        const bool last = i + 4 == chars.size();
        int v[4];
        int pad = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = chars[i + k];
            if (c == '=') {
                FUZZ_CHECK(last && k >= 2);
                ++pad;
                v[k] = 0;
                continue;
            }
            FUZZ_CHECK(pad == 0);
            v[k] = valueOf(c);
            FUZZ_CHECK(v[k] >= 0);
        }
        const std::uint32_t bits = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
        out.push_back(static_cast<std::uint8_t>(bits >> 16));
        if (pad < 2) out.push_back(static_cast<std::uint8_t>(bits >> 8));
        if (pad < 1) out.push_back(static_cast<std::uint8_t>(bits));
        // The bits the padding stands for are zero.
        if (pad == 1) FUZZ_CHECK((bits & 0xFF) == 0);
        if (pad == 2) FUZZ_CHECK((bits & 0xFFFF) == 0);
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text = telectl::encodeBase64(data, size);
    FUZZ_CHECK(text.size() == (size == 0 ? 0 : telectl::base64Length(size)));
    FUZZ_CHECK(text.size() == (size + 2) / 3 * 4 + size / 60);

    // A line feed after every 80 characters that complete 20 groups, and nowhere else.
    for (size_t i = 0; i < text.size(); ++i) {
        const bool lineEnd = i % 81 == 80;
        FUZZ_CHECK((text[i] == '\n') == lineEnd);
    }
    FUZZ_CHECK(text.find('=') == std::string::npos || text.find('=') >= text.size() - 2);

    const std::vector<std::uint8_t> back = decode(text);
    FUZZ_CHECK(back.size() == size);
    FUZZ_CHECK(size == 0 || std::memcmp(back.data(), data, size) == 0);

    // Encoded in pieces of multiples of 60 bytes (the last any size) into one exactly sized buffer.
    if (size > 0) {
        std::vector<char> out(telectl::base64Length(size));
        const size_t piece = 60 * (1 + data[0] % 4);
        size_t done = 0, written = 0;
        while (done < size) {
            const size_t n = std::min(piece, size - done);
            written += telectl::encodeBase64To(data + done, n, out.data() + written);
            done += n;
        }
        FUZZ_CHECK(written == out.size());
        FUZZ_CHECK(std::string(out.data(), out.size()) == text);
    }
    return 0;
}
