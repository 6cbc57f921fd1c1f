/*
 * Appends each chunk up to its first zero byte to the pending text, then cuts off complete lines
 * and stops at an empty or overlong line. For example, feeding "ab\r\ncd" gives the line "ab" with
 * cut "\r\n" and leaves "cd" pending.
 */
#include "plugins/telectl/net/LineFramer.h"

#include <cstring>

namespace telectl {

const LineFramer::Framed& LineFramer::feed(std::string_view chunk) {
    framed_.lines.clear();
    framed_.end = End::None;
    // A zero byte ends the chunk's text.
    const void* zero = std::memchr(chunk.data(), '\0', chunk.size());
    const std::size_t kept =
        zero ? static_cast<std::size_t>(static_cast<const char*>(zero) - chunk.data()) : chunk.size();
    framed_.ignored = chunk.size() - kept;
    pending_.append(chunk.data(), kept);

    std::size_t start = 0;
    while (true) {
        const std::size_t end = pending_.find('\n', start);
        if (end == std::string::npos) break;
        // The limit counts everything before the line feed, carriage returns included.
        if (end - start > maxLineLength_) {
            framed_.end = End::Overlong;
            break;
        }
        const void* cr = std::memchr(pending_.data() + start, '\r', end - start);
        // The text stops at the first carriage return, so "a\rb\n" gives "a".
        const std::size_t length =
            cr ? static_cast<std::size_t>(static_cast<const char*>(cr) - pending_.data()) - start : end - start;
        if (length == 0) {  // an empty line ends the session without a reply
            framed_.end = End::EmptyLine;
            break;
        }
        Line& line = framed_.lines.emplace_back();
        line.text.assign(pending_, start, length);
        line.cut.assign(pending_, start + length, end + 1 - start - length);
        start = end + 1;
    }
    // Only consumed lines are dropped; an ending line stays pending.
    pending_.erase(0, start);
    // An unfinished line already over the limit ends the session before its line feed arrives.
    if (framed_.end == End::None && pending_.size() > maxLineLength_) framed_.end = End::Overlong;
    return framed_;
}

}  // namespace telectl
