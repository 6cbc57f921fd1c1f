/*
 * Feeds chunks to a LineFramer and records the lines it cuts (text and cut ending), the reason it
 * stopped, the text left pending and the count of ignored bytes. frame() stops feeding after the
 * first chunk that reports an end, so anything not yet framed shows up in pending().
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plugins/telectl/net/LineFramer.h"

namespace telectl {
namespace {

using End = LineFramer::End;

struct Outcome {
    std::vector<std::string> lines;  // every line of every chunk, as "text|cut"
    End end = End::None;
    std::string pending;
    std::size_t ignored = 0;
};

Outcome frame(const std::vector<std::string>& chunks, std::size_t limit = LineFramer::kDefaultMaxLineLength) {
    LineFramer framer(limit);
    Outcome out;
    for (const std::string& chunk : chunks) {
        const LineFramer::Framed& framed = framer.feed(chunk);
        // Joining text and cut with a bar lets one string comparison check both.
        for (const LineFramer::Line& line : framed.lines) out.lines.push_back(line.text + "|" + line.cut);
        out.ignored += framed.ignored;
        out.end = framed.end;
        if (out.end != End::None) break;
    }
    out.pending = framer.pending();
    return out;
}

TEST(LineFramerTest, CutsChunksIntoLines) {
    struct Case {
        const char* name;
        std::vector<std::string> chunks;
        std::vector<std::string> lines;
        End end;
        std::string pending;
        std::size_t ignored;
    };
    // A carriage return ends the text, and everything from it to the line feed goes into cut.
    // After a zero byte the rest of that chunk is ignored: in the fifth case the four bytes \0cd\n
    // are ignored and "ab" waits for "ef". An empty line stops framing and stays pending with
    // everything after it.
    const std::vector<Case> cases = {
        {"lf and crlf", {"noop\r\nhelp\n"}, {"noop|\r\n", "help|\n"}, End::None, "", 0},
        {"split over chunks", {"ge", "tval x\nrest"}, {"getval x|\n"}, End::None, "rest", 0},
        {"carriage return in the middle", {"ab\rcd\r\n"}, {"ab|\rcd\r\n"}, End::None, "", 0},
        {"blanks kept", {"  a  b \n"}, {"  a  b |\n"}, End::None, "", 0},
        {"zero byte ignores the rest of its chunk only",
         {std::string("x\nab\0cd\n", 8), "ef\n"},
         {"x|\n", "abef|\n"},
         End::None,
         "",
         4},
        {"empty line ends after the lines before it", {"a\n\nb\n"}, {"a|\n"}, End::EmptyLine, "\nb\n", 0},
        {"carriage return alone is an empty line", {"\r\nb\n"}, {}, End::EmptyLine, "\r\nb\n", 0},
        {"empty line in a later chunk", {"a\n", "\n"}, {"a|\n"}, End::EmptyLine, "\n", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome out = frame(c.chunks);
        EXPECT_EQ(out.lines, c.lines);
        EXPECT_EQ(out.end, c.end);
        EXPECT_EQ(out.pending, c.pending);
        EXPECT_EQ(out.ignored, c.ignored);
    }
}

// The limit is 65,536 bytes before the line feed, whether the line is complete in one chunk or still pending.
TEST(LineFramerTest, LimitIsExactly65536Bytes) {
    const std::string fits(65536, 'a');
    const std::string over(65537, 'b');
    Outcome out = frame({fits + "\n"});
    ASSERT_EQ(out.lines.size(), 1u);
    // 65,536 bytes of text, plus the bar and the line feed of the joined string.
    EXPECT_EQ(out.lines[0].size(), 65536u + 2);
    EXPECT_EQ(out.end, End::None);

    out = frame({"ok\n" + over + "\nnext\n"});
    EXPECT_EQ(out.lines, std::vector<std::string>{"ok|\n"});
    EXPECT_EQ(out.end, End::Overlong);
    // Only the line before the overlong one is delivered; that line and everything after it stay
    // pending.
    EXPECT_EQ(out.pending, over + "\nnext\n");

    // Pending without a line end: 65,536 bytes still wait for their end, one more is too many.
    out = frame({fits.substr(0, 1000), fits.substr(1000)});
    EXPECT_EQ(out.end, End::None);
    EXPECT_EQ(out.pending.size(), 65536u);
    out = frame({fits, "b"});
    EXPECT_EQ(out.end, End::Overlong);

    // A carriage return counts: it is a byte before the line feed.
    out = frame({fits + "\r\n"});
    // 65,536 bytes plus the carriage return make 65,537 bytes before the line feed.
    EXPECT_EQ(out.end, End::Overlong);
}

TEST(LineFramerTest, ResetForgetsPendingText) {
    LineFramer framer;
    framer.feed("unfinished");
    framer.reset();
    const LineFramer::Framed& framed = framer.feed("fresh\n");
    ASSERT_EQ(framed.lines.size(), 1u);
    EXPECT_EQ(framed.lines[0].text, "fresh");
}

}  // namespace
}  // namespace telectl
