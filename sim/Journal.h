// A thread-safe record of what the simulated host saw: log messages, handler registrations, delivered
// events, device-module calls and injected failures. Tests read it instead of scraping standard error.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

struct JournalEntry {
    std::string kind;  // "log", "register", "event", "call", "fail", "plugin", "device", ...
    std::string text;

    /// kind, a blank, text: the form the console's "log" command prints.
    std::string line() const { return kind + " " + text; }
};

class Journal {
public:
    /// The oldest entries are dropped beyond this many, so a long session (progress polled ten times a second)
    /// does not grow without bound.
    static constexpr std::size_t kMaxEntries = 200000;

    void add(std::string kind, std::string text);
    std::vector<JournalEntry> entries() const;
    void clear();

    /// Number of entries of that kind whose text contains the fragment (empty kind: any kind).
    std::size_t count(std::string_view kind, std::string_view fragment) const;

    /// Waits until some entry matches (see count); true when one does within the time-out.
    bool waitFor(std::string_view kind, std::string_view fragment, std::chrono::milliseconds timeout) const;
    /// The predicate runs under the journal's lock: it must not call into the host.
    bool waitFor(const std::function<bool(const std::vector<JournalEntry>&)>& predicate,
                 std::chrono::milliseconds timeout) const;

private:
    static bool matches(const JournalEntry& e, std::string_view kind, std::string_view fragment);

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<JournalEntry> entries_;
};

}  // namespace sim
