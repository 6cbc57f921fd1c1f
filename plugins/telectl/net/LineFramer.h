// Cuts a client's byte stream into request lines, without any socket: each received chunk is fed in, and the
// complete lines come out with what ended the session, if anything did.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace telectl {

class LineFramer {
public:
    /// What ended the session while a chunk was framed: nothing, an empty line (the client's way to close), or a
    /// line longer than the limit.
    enum class End { None, EmptyLine, Overlong };

    struct Line {
        std::string text;  // up to the first carriage return or the line feed
        std::string cut;   // what followed the text up to and including the line feed ("\n", "\r\n", "\rxyz\n")
    };

    struct Framed {
        std::vector<Line> lines;  // the complete lines before an end, in order
        End end = End::None;
        /// Bytes at the end of the chunk from its first zero byte on: they are ignored.
        std::size_t ignored = 0;
    };

    static constexpr std::size_t kDefaultMaxLineLength = 64 * 1024;

    /// A line may hold at most maxLineLength bytes before its line feed (a carriage return counts).
    explicit LineFramer(std::size_t maxLineLength = kDefaultMaxLineLength) : maxLineLength_(maxLineLength) {}

    /// Frames one received chunk. The result is valid until the next call. After an end the rest of the text
    /// stays in pending() (from the line that ended the session on) and nothing more should be fed.
    const Framed& feed(std::string_view chunk);

    /// Text received that is not part of a returned line: the start of the next line, or after an end the line
    /// that ended the session and everything after it.
    const std::string& pending() const { return pending_; }
    /// Forgets the pending text (a new client starts afresh).
    void reset() { pending_.clear(); }

private:
    std::size_t maxLineLength_;
    std::string pending_;
    Framed framed_;
};

}  // namespace telectl
