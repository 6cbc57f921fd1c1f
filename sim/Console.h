// The line console of corvane-sim: one command per line, answered with "ok" or "error: <why>".
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace sim {

class SimHost;

/// Splits a console line at blanks; a double-quoted part (e.g. "DACs set") is one word without its quotes.
/// Returns false for an unterminated quote.
bool splitConsoleWords(std::string_view line, std::vector<std::string>& words);

class Console {
public:
    explicit Console(SimHost& host) : host_(host) {}

    struct Reply {
        std::vector<std::string> lines;  // printed in order; the last one is "ok" or "error: ..."
        bool quit = false;
    };

    /// Runs one line. A blank line gives no reply at all.
    Reply execute(std::string_view line);

    static const char* help();

private:
    SimHost& host_;
};

}  // namespace sim
