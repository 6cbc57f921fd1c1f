// Failure injection by operation name: host API operations ("getDacs", "callFunction", ...) and device-module
// functions ("SetAcqPars", "StartAcq", ...). Every call is counted, whether it fails or not, so a test can run an
// operation once cleanly and then fail each of the calls it made in turn.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace sim {

enum class FailureMode { Off, Next, Always };

/// "next", "always", "off" -> mode.
std::optional<FailureMode> parseFailureMode(std::string_view text);

class FailureInjector {
public:
    using Counts = std::map<std::string, unsigned, std::less<>>;

    /// Off also drops a pending n-th call failure of the operation.
    void set(const std::string& operation, FailureMode mode);
    /// The n-th call of the operation from now on fails, once (n >= 1; 1 is the same as Next).
    void failNth(const std::string& operation, unsigned n);
    /// Drops every mode and pending n-th call failure; the counts stay.
    void clear();

    /// Counts this call of the operation; true when it is to fail (a Next or n-th failure is used up by it).
    bool shouldFail(std::string_view operation);

    Counts counts() const;
    void resetCounts();

private:
    mutable std::mutex mutex_;
    std::map<std::string, FailureMode, std::less<>> modes_;
    std::map<std::string, unsigned, std::less<>> countdowns_;  // calls left until the one that fails
    Counts counts_;
};

}  // namespace sim
