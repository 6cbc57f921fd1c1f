#pragma once

// What a whole equalization on the simulated host left behind, for tests that compare runs: its result, the files
// of the output tree, the device's DACs and pixel configuration and the host's log lines.

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "sim/SimHost.h"

namespace trimlib::test {

struct Outcome {
    std::int32_t result = 0;
    std::map<std::string, std::string> files;  // path below the current directory, device name left out -> bytes
    std::array<std::uint16_t, 25> dacs{};
    std::vector<std::uint8_t> config;
    std::vector<std::string> logs;  // "log ..." journal lines
};

/// The outcome of a run that returned `result` on device 0 of `host`, its files under "Equalization" in the current
/// directory (names without `deviceName`, so that runs without a device name compare too).
inline Outcome outcomeOf(std::int32_t result, const sim::SimHost& host, const std::string& deviceName) {
    namespace fs = std::filesystem;
    Outcome o;
    o.result = result;
    for (const auto& e : host.journal())
        if (e.line().rfind("log ", 0) == 0) o.logs.push_back(e.line());
    const auto truth = host.truth(0);
    o.dacs = truth->dacs();
    o.config = truth->config();
    if (!fs::exists("Equalization")) return o;
    for (const auto& entry : fs::recursive_directory_iterator("Equalization")) {
        if (!entry.is_regular_file()) continue;
        std::string name = entry.path().generic_string();
        const auto at = name.find(deviceName);
        if (at != std::string::npos) name.erase(at, deviceName.size());
        o.files[name] = readFile(entry.path());
    }
    return o;
}

/// The random draws of device 0 so far (frames acquired, levels sensed), from the host's journal. The model draws
/// frame n from a stream of its own and each sensed level from one stream, so a run after the same draws on a new
/// host sees what a retry after them sees.
struct Draws {
    unsigned frames = 0, senses = 0;
};

inline Draws drawsOf(const sim::SimHost& host) {
    Draws d;
    for (const auto& e : host.journal()) {
        const std::string line = e.line();
        if (line.find(" -> 0") == std::string::npos) continue;
        if (line.rfind("call performAcquisition 0 ", 0) == 0 ||
            line.rfind("call performTestPulseAcquisition 0 ", 0) == 0)
            ++d.frames;
        if (line.rfind("call senseDac 0 ", 0) == 0) ++d.senses;
    }
    return d;
}

/// Makes device 0 of a new host draw as much as `draws` (the journal records it; clear it before comparing).
inline void advance(sim::SimHost& host, const Draws& draws) {
    const host::HostView api = host.view();
    for (unsigned i = 0; i < draws.frames; ++i) api.performAcquisition(0, 1, 0.0);
    double level = 0;
    for (unsigned i = 0; i < draws.senses; ++i) api.senseDac(0, &level, 1, 21, 0, 1);
}

/// The files of a successful retry against a clean run's: the same names, each with the clean run's content,
/// after what the failed run had written to it (text files are appended to; masks are written whole). Empty, or
/// the name of the first file that differs.
inline std::string retriedFilesDiffer(const std::map<std::string, std::string>& failed,
                                      const std::map<std::string, std::string>& retried,
                                      const std::map<std::string, std::string>& clean) {
    if (retried.size() != clean.size())
        return "(" + std::to_string(retried.size()) + " files, the clean run " + std::to_string(clean.size()) + ")";
    for (const auto& [name, bytes] : clean) {
        const auto r = retried.find(name);
        if (r == retried.end()) return name;
        const auto f = failed.find(name);
        const std::string before = f == failed.end() || name.find(".bpc") != std::string::npos ? "" : f->second;
        if (r->second != before + bytes) return name;
    }
    return {};
}

}  // namespace trimlib::test
