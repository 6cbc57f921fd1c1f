/*
 * Decides per operation name whether a call fails, from a standing mode and an optional countdown
 * to a single failing call, and tallies every call by name, all under one mutex. A Next mode is
 * used up by the first call that sees it, while an Always mode stays until it is set Off or
 * cleared. For example, failNth("StartAcq", 3) lets calls 1 and 2 pass, fails call 3, and then
 * drops the countdown.
 */
#include "sim/FailureInjector.h"

#include <stdexcept>

namespace sim {

std::optional<FailureMode> parseFailureMode(std::string_view text) {
    if (text == "next") return FailureMode::Next;
    if (text == "always") return FailureMode::Always;
    if (text == "off") return FailureMode::Off;
    return std::nullopt;
}

void FailureInjector::set(const std::string& operation, FailureMode mode) {
    std::lock_guard lock(mutex_);
    if (mode == FailureMode::Off) {
        modes_.erase(operation);
        countdowns_.erase(operation);
    } else {
        modes_[operation] = mode;
    }
}

void FailureInjector::failNth(const std::string& operation, unsigned n) {
    // A countdown of 0 would wrap on its first decrement instead of failing, so it is refused.
    if (n == 0) throw std::invalid_argument("failNth counts calls from 1");
    std::lock_guard lock(mutex_);
    // This replaces any pending countdown for the operation, and the count restarts from this
    // call.
    countdowns_[operation] = n;
}

void FailureInjector::clear() {
    std::lock_guard lock(mutex_);
    modes_.clear();
    countdowns_.clear();
}

bool FailureInjector::shouldFail(std::string_view operation) {
    std::lock_guard lock(mutex_);
    auto counted = counts_.find(operation);
    // The transparent comparator lets the lookup use the string_view directly, so a std::string is
    // built only on the first call of a name.
    if (counted == counts_.end()) counted = counts_.emplace(std::string(operation), 0u).first;
    ++counted->second;

    bool fail = false;
    // Both rules see every call, so neither one's count is thrown off by the other's failure.
    if (auto it = countdowns_.find(operation); it != countdowns_.end() && --it->second == 0) {
        countdowns_.erase(it);
        fail = true;
    }
    if (auto it = modes_.find(operation); it != modes_.end()) {
        if (it->second == FailureMode::Next) modes_.erase(it);
        fail = true;
    }
    return fail;
}

FailureInjector::Counts FailureInjector::counts() const {
    std::lock_guard lock(mutex_);
    return counts_;
}

void FailureInjector::resetCounts() {
    std::lock_guard lock(mutex_);
    counts_.clear();
}

}  // namespace sim
