/*
 * Splits command text into pieces at runs of delimiter characters; splitArguments then rebuilds
 * double-quoted arguments from those pieces, trimming only the blank character.
 */
#include "plugins/telectl/protocol/ArgumentSplitter.h"

namespace telectl {

namespace {

std::string_view trimLeft(std::string_view s) {
    const size_t first = s.find_first_not_of(' ');
    return first == std::string_view::npos ? std::string_view() : s.substr(first);
}

std::string_view trimRight(std::string_view s) {
    const size_t last = s.find_last_not_of(' ');
    return last == std::string_view::npos ? std::string_view() : s.substr(0, last + 1);
}

}  // namespace

// Each pass skips a run of delimiters and takes the text up to the next one: "a  b " with " "
// gives {"a", "b"}. Empty text gives no pieces, and empty delimiters give the whole text as one
// piece.
std::vector<std::string> splitTokens(std::string_view text, std::string_view delimiters) {
    std::vector<std::string> pieces;
    size_t pos = 0;
    while (true) {
        const size_t start = text.find_first_not_of(delimiters, pos);
        if (start == std::string_view::npos) break;
        size_t end = text.find_first_of(delimiters, start);
        if (end == std::string_view::npos) end = text.size();
        pieces.emplace_back(text.substr(start, end - start));
        pos = end;
    }
    return pieces;
}

std::vector<std::string> splitArguments(std::string_view text, std::string_view delimiters) {
    std::vector<std::string> arguments;
    // With no delimiters there is no character to rejoin quoted pieces with, so they are
    // concatenated directly.
    const std::string joiner = delimiters.empty() ? std::string() : std::string(1, delimiters.front());
    std::string acc;
    bool inQuote = false;
    // Example with " ": a "b c" d splits into a, "b, c", d; "b opens with acc = b, and c" closes
    // it as b c, giving {a, b c, d}.
    for (const std::string& piece : splitTokens(text, delimiters)) {
        const std::string_view t = trimLeft(piece);
        if (inQuote) {
            const std::string_view r = trimRight(t);
            if (!r.empty() && r.back() == '"') {
                acc += joiner;
                acc += r.substr(0, r.size() - 1);
                arguments.push_back(std::move(acc));
                // Clearing gives the moved-from string a known empty state before it collects
                // again.
                acc.clear();
                inQuote = false;
            } else {
                acc += joiner;
                acc += piece;
            }
            continue;
        }
        if (!t.empty() && t.front() == '"') {
            inQuote = true;
            const std::string_view r = trimRight(t);
            // A lone quote has no separate closing quote: it opens a quoted argument.
            if (r.size() >= 2 && r.back() == '"') {
                arguments.emplace_back(r.substr(1, r.size() - 2));
                acc.clear();
                inQuote = false;
            } else {
                acc = std::string(t.substr(1));
            }
            continue;
        }
        arguments.emplace_back(trimRight(t));
    }
    return arguments;  // text still collected in acc had no closing quote and is dropped
}

}  // namespace telectl
