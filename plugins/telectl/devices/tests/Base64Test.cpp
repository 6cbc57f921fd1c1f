/*
 * Tests encodeBase64 and base64Length in three ways: against fixed short vectors, for the line
 * layout (a line feed after each 60 input bytes, that is, 80 characters), and by a round trip of
 * random data through a separate reference decoder.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "plugins/telectl/devices/Base64.h"

namespace {

std::string encode(const std::string& bytes) {
    return telectl::encodeBase64(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

// Reference decoder written independently of the encoder: bit accumulator over the alphabet's positions.
// Line feeds are skipped; padding ends the data.
std::vector<std::uint8_t> decode(const std::string& text) {
    static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::vector<std::uint8_t> bytes;
    std::uint32_t accumulator = 0;
    int bits = 0;
    for (char c : text) {
        if (c == '\n') continue;
        if (c == '=') break;
        const auto value = alphabet.find(c);
        if (value == std::string::npos) {
            ADD_FAILURE() << "character outside the alphabet: " << static_cast<int>(c);
            return {};
        }
        // Six bits are added per character, and a byte is emitted once eight or more are pending.
        // For "Zg", Z=25 and g=32 give (25<<6|32)>>4 = 102, which is 'f'; bits above the low eight
        // are dropped by the cast.
        accumulator = (accumulator << 6) | static_cast<std::uint32_t>(value);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            bytes.push_back(static_cast<std::uint8_t>(accumulator >> bits));
        }
    }
    return bytes;
}

TEST(Base64, ShortInputsAndPadding) {
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {std::string("\xff\xfe\x00", 3), "//4A"},
        {std::string("\x00", 1), "AA=="},
    };
    for (const auto& c : cases) EXPECT_EQ(encode(c.in), c.out) << "input size " << c.in.size();
    EXPECT_EQ(telectl::encodeBase64(nullptr, 0), "");
}

TEST(Base64, LineFeedAfterTwentyCompleteGroupsOnly) {
    std::string groups;
    for (int i = 0; i < 20; ++i) groups += "YWFh";  // "aaa"

    // Sixty bytes make 20 four-character groups, 80 characters, and exactly one line feed.
    const std::string sixtyText = encode(std::string(60, 'a'));
    EXPECT_EQ(sixtyText, groups + "\n");

    const std::string sixtyOne = encode(std::string(61, 'a'));
    // Sixty-one bytes give 81 characters for the first line and its feed, plus "YQ==" for the last
    // byte: 85 characters.
    ASSERT_EQ(sixtyOne.size(), 85u);
    EXPECT_EQ(sixtyOne.substr(0, 81), sixtyText);
    EXPECT_EQ(sixtyOne.substr(81), "YQ==");

    // 59 bytes: 19 complete groups and an incomplete one, never a line feed.
    const std::string fiftyNine = encode(std::string(59, 'a'));
    EXPECT_EQ(fiftyNine.size(), 80u);
    EXPECT_EQ(fiftyNine.find('\n'), std::string::npos);
}

TEST(Base64, LargeRandomBufferRoundTripsThroughReferenceDecoder) {
    std::mt19937 random(12345);
    // 1000003 is not a multiple of 3, so padding is tested; 120 fills two whole lines; 179 leaves
    // a 59-byte tail after two lines.
    for (std::size_t size : {1000003u, 120u, 179u}) {
        std::vector<std::uint8_t> bytes(size);
        for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
        const std::string text = telectl::encodeBase64(bytes.data(), bytes.size());

        EXPECT_EQ(text.size(), telectl::base64Length(size));
        EXPECT_EQ(decode(text), bytes) << "size " << size;

        // Every line but the last holds exactly 80 characters; the count of line feeds is size / 60.
        std::size_t lineFeeds = 0;
        std::size_t start = 0;
        for (std::size_t pos = text.find('\n'); pos != std::string::npos; pos = text.find('\n', start)) {
            EXPECT_EQ(pos - start, 80u) << "line " << lineFeeds;
            ++lineFeeds;
            start = pos + 1;
        }
        EXPECT_EQ(lineFeeds, size / 60);
        // Whatever follows the last line feed is at most one line, and it is empty when the size
        // is a multiple of 60.
        EXPECT_LE(text.size() - start, 80u);
    }
}

}  // namespace
