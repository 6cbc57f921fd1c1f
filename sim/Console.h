// The line console of corvane-sim: one command per line, answered with "ok" or "error: <why>".
#pragma once

#include <functional>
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

    /// A command of the program rather than of this library (corvane-sim's "equalize", which links trimlib): its
    /// word, its usage for the help, and what runs it with all the line's words, its own first. A built-in word
    /// keeps its meaning.
    using Handler = std::function<Reply(const std::vector<std::string>& words)>;
    void addCommand(std::string word, std::string usage, Handler handler);
    /// The help: every command's usages, the added commands' among them.
    std::string helpText() const;
    /// The built-in commands' usages with these among them (before "log").
    static std::string helpWith(const std::vector<std::string>& usages);

private:
    struct Added {
        std::string word, usage;
        Handler handler;
    };
    SimHost& host_;
    std::vector<Added> added_;
};

}  // namespace sim
