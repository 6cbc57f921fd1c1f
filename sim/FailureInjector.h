// Failure injection by operation name: host API operations ("getDacs", "callFunction", ...) and device-module
// functions ("SetAcqPars", "StartAcq", ...).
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
    void set(const std::string& operation, FailureMode mode);
    void clear();

    /// True when this call of the operation is to fail; a Next failure is used up by it.
    bool shouldFail(std::string_view operation);

private:
    std::mutex mutex_;
    std::map<std::string, FailureMode, std::less<>> modes_;
};

}  // namespace sim
