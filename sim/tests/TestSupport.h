// Helpers shared by the host's tests.
#pragma once

#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/SystemInfo.h"
#include "platform/testing/TestSupport.h"
#include "sim/SimHost.h"

namespace simtest {

using namespace std::chrono_literals;

inline const char* recorderPath() {
    return SIM_RECORDER_PLUGIN;
}

/// A fresh directory under the system's temporary directory, removed at the end of the test.
class TempDir : public platform::testing::TempDir {
public:
    TempDir() : platform::testing::TempDir("simhost-test") {}
};

inline std::string threadTag() {
    std::ostringstream s;
    s << platform::currentThreadId();
    return s.str();
}

/// The texts of the "log" entries whose source is the recorder plug-in, without the "recorder: " prefix.
inline std::vector<std::string> recorderLines(const sim::SimHost& host) {
    std::vector<std::string> lines;
    for (const auto& e : host.journal())
        if (e.kind == "log" && e.text.rfind("recorder: ", 0) == 0) lines.push_back(e.text.substr(10));
    return lines;
}

/// A recorder line without its " thread=..." tail.
inline std::string withoutThread(const std::string& line) {
    return line.substr(0, line.find(" thread="));
}

inline std::vector<std::string> recorderEvents(const sim::SimHost& host) {
    std::vector<std::string> lines;
    for (const auto& l : recorderLines(host)) lines.push_back(withoutThread(l));
    return lines;
}

/// Polls a condition until it holds or the time is up.
template <class Predicate>
bool eventually(Predicate predicate, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!predicate()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

inline sim::SimHostOptions quietOptions(const std::filesystem::path& configDir) {
    sim::SimHostOptions options;
    options.configDirectory = configDir;
    options.echoLog = false;
    return options;
}

}  // namespace simtest
