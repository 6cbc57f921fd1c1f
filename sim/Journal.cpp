/*
 * Keeps journal entries in a vector under one mutex and wakes waiters through a condition variable
 * each time an entry is added. Readers copy the vector or count matches under the lock. waitFor
 * re-checks its predicate on each notification until it holds or the time-out passes.
 */
#include "sim/Journal.h"

namespace sim {

void Journal::add(std::string kind, std::string text) {
    {
        std::lock_guard lock(mutex_);
        // When full, the oldest tenth (20000 entries) goes at once rather than one per add, so
        // shifting the vector is paid rarely.
        if (entries_.size() >= kMaxEntries) entries_.erase(entries_.begin(), entries_.begin() + kMaxEntries / 10);
        entries_.push_back({std::move(kind), std::move(text)});
    }
    // Notification follows the lock's release, so woken waiters need not block on it again at
    // once.
    changed_.notify_all();
}

std::vector<JournalEntry> Journal::entries() const {
    std::lock_guard lock(mutex_);
    return entries_;
}

void Journal::clear() {
    std::lock_guard lock(mutex_);
    entries_.clear();
}

bool Journal::matches(const JournalEntry& e, std::string_view kind, std::string_view fragment) {
    return (kind.empty() || e.kind == kind) && e.text.find(fragment) != std::string::npos;
}

std::size_t Journal::count(std::string_view kind, std::string_view fragment) const {
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    for (const auto& e : entries_) n += matches(e, kind, fragment) ? 1 : 0;
    return n;
}

bool Journal::waitFor(std::string_view kind, std::string_view fragment, std::chrono::milliseconds timeout) const {
    return waitFor(
        [&](const std::vector<JournalEntry>& all) {
            for (const auto& e : all)
                if (matches(e, kind, fragment)) return true;
            return false;
        },
        timeout);
}

bool Journal::waitFor(const std::function<bool(const std::vector<JournalEntry>&)>& predicate,
                      std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return predicate(entries_); });
}

}  // namespace sim
