#include "sim/FailureInjector.h"

namespace sim {

std::optional<FailureMode> parseFailureMode(std::string_view text) {
    if (text == "next") return FailureMode::Next;
    if (text == "always") return FailureMode::Always;
    if (text == "off") return FailureMode::Off;
    return std::nullopt;
}

void FailureInjector::set(const std::string& operation, FailureMode mode) {
    std::lock_guard lock(mutex_);
    if (mode == FailureMode::Off)
        modes_.erase(operation);
    else
        modes_[operation] = mode;
}

void FailureInjector::clear() {
    std::lock_guard lock(mutex_);
    modes_.clear();
}

bool FailureInjector::shouldFail(std::string_view operation) {
    std::lock_guard lock(mutex_);
    auto it = modes_.find(operation);
    if (it == modes_.end()) return false;
    if (it->second == FailureMode::Next) modes_.erase(it);
    return true;
}

}  // namespace sim
