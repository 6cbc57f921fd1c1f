// Test support for acquisitions: a status-port client known to be taken on by the server, the status lines of a
// device cut into progress reports, a scratch directory for frame files, and base64 decoding.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "PluginHarness.h"
#include "platform/testing/TestSupport.h"

namespace telectl::test {

using Lines = std::vector<std::string>;

/// The name telectl gives device 0 of the simulated host (no label: id, interface, chip id); device 1 is "D1".
inline std::string deviceName(LineClient& client, int device) {
    const Lines reply = client.request("getdevname " + std::to_string(device));
    if (reply.size() != 2) return {};
    return reply[0].substr(reply[0].find('=') + 1);
}

/// A directory of its own for frame files, removed at the end.
struct ScratchDirectory {
    platform::testing::TempDir temp{"telectl-frames"};
    std::filesystem::path path = temp.path();
    /// The path in the host's form, with a backslash before the file name.
    std::string hostName(const std::string& file) const { return path.string() + "\\" + file; }
};

/// Status-port client. The server takes a client on its own thread, so construction repeats an information
/// message until it arrives; lines sent before that would be dropped.
class StatusClient {
public:
    explicit StatusClient(PluginHarness& harness) : harness_(harness), client_(harness.statusPort()) {
        EXPECT_TRUE(client_.connected());
        harness_.host().setInfoMessage(0, "sync");
        std::optional<std::string> line;
        for (int i = 0; i < 100 && !line; ++i) {
            harness_.host().fireEvent("dtxctrl", "InfoMsg", 0);
            line = client_.readLine(std::chrono::milliseconds(100));
        }
        EXPECT_TRUE(line && line->ends_with("ACQ_MSG: sync"));
        harness_.host().waitIdle();
        while (client_.readLine(std::chrono::milliseconds(200))) {
        }
    }

    std::optional<std::string> readLine(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        return client_.readLine(timeout);
    }

    /// The messages of one device (its "DEV[name] " prefix removed) until `done` holds for them; lines of other
    /// devices are kept for their own reading. Fails the test when that does not happen within the time-out.
    template <class Done>
    Lines readWhile(const std::string& device, Done done, std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        Lines messages;
        Lines& pending = pending_[device];
        while (!pending.empty()) {
            messages.push_back(pending.front());
            pending.erase(pending.begin());
            if (done(messages)) return messages;
        }
        while (std::chrono::steady_clock::now() < deadline) {
            auto line = client_.readLine(
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()));
            if (!line) break;
            const std::size_t end = line->find("] ");
            if (!line->starts_with("DEV[") || end == std::string::npos) {
                ADD_FAILURE() << "not a status line: " << *line;
                continue;
            }
            const std::string name = line->substr(4, end - 4);
            std::string message = line->substr(end + 2);
            if (name != device) {
                pending_[name].push_back(std::move(message));
                continue;
            }
            messages.push_back(std::move(message));
            if (done(messages)) return messages;
        }
        ADD_FAILURE() << "status lines of " << device << " stopped after " << messages.size() << " lines";
        return messages;
    }

    /// A device's messages up to and including `last`.
    Lines readUntil(const std::string& device, const std::string& last,
                    std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
        return readWhile(
            device, [&](const Lines& m) { return m.back() == last; }, timeout);
    }

    /// A device's messages holding n complete progress reports (and the first line of the next one).
    Lines readReports(const std::string& device, std::size_t n,
                      std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
        std::size_t started = 0;
        return readWhile(
            device,
            [&](const Lines& m) { return m.back().starts_with("ACQ_AcquisitionRunTime: ") && ++started == n + 1; },
            timeout);
    }

    /// Asserts that the next line on the port is a fresh information message: nothing else was sent since.
    void expectNothingSent(const char* where) {
        harness_.host().setInfoMessage(0, "ping");
        harness_.host().fireEvent("dtxctrl", "InfoMsg", 0);
        auto line = client_.readLine();
        ASSERT_TRUE(line.has_value()) << where;
        EXPECT_TRUE(line->ends_with("] ACQ_MSG: ping")) << where << ": " << *line;
    }

private:
    PluginHarness& harness_;
    LineClient client_;
    std::map<std::string, Lines> pending_;  // device name -> messages not read yet
};

/// One progress report: its messages and the values of its "ACQ_Name: value" lines.
struct Report {
    Lines messages;
    std::map<std::string, std::string> values;
    bool has(const std::string& message) const {
        for (const auto& m : messages)
            if (m == message) return true;
        return false;
    }
    /// The value of an "ACQ_Name: value" line; empty without one.
    std::string value(const std::string& name) const {
        auto it = values.find(name);
        return it == values.end() ? std::string() : it->second;
    }
    /// The number before the "/" of a counter line ("ACQ_Acquisition: 3/10" gives 3), or -1 without one.
    long long counter(const std::string& name) const {
        auto it = values.find(name);
        if (it == values.end()) return -1;
        return std::stoll(it->second.substr(0, it->second.find('/')));
    }
};

/// Cuts a device's messages into progress reports: each starts with its run time line. Messages before the first
/// report are left out.
inline std::vector<Report> reportsOf(const Lines& messages) {
    std::vector<Report> reports;
    for (const auto& m : messages) {
        if (m.starts_with("ACQ_AcquisitionRunTime: ")) reports.emplace_back();
        if (reports.empty()) continue;
        reports.back().messages.push_back(m);
        const std::size_t colon = m.find(": ");
        if (colon != std::string::npos && m.starts_with("ACQ_") && !m.starts_with("ACQ_STATUS"))
            reports.back().values[m.substr(0, colon)] = m.substr(colon + 2);
    }
    return reports;
}

/// Decodes standard base64 with padding, skipping line feeds; nothing when a character is not of the alphabet.
inline std::optional<std::string> decodeBase64(const std::string& text) {
    static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    uint32_t bits = 0;
    int count = 0;
    for (char c : text) {
        if (c == '\n' || c == '=') continue;
        const std::size_t value = alphabet.find(c);
        if (value == std::string::npos) return std::nullopt;
        bits = (bits << 6) | static_cast<uint32_t>(value);
        count += 6;
        if (count >= 8) {
            count -= 8;
            out.push_back(static_cast<char>((bits >> count) & 0xFF));
        }
    }
    return out;
}

inline std::string fileBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

/// The data lines of a reply ending in "+OK", joined again with the line feeds of the text.
inline std::string joinedText(Lines reply) {
    if (reply.empty() || reply.back() != "+OK") return {};
    reply.pop_back();
    std::string text;
    for (const auto& line : reply) {
        if (!text.empty()) text += '\n';
        text += line;
    }
    return text;
}

/// Sends a request that must succeed with no data line.
inline void expectOk(LineClient& client, const std::string& request) {
    EXPECT_EQ(client.request(request), Lines{"+OK"}) << request;
}

/// Device 1 set to write `count` frames of `seconds` each to run.txt (and its pictures) in the scratch directory.
inline void setUpFileRun(LineClient& client, const ScratchDirectory& scratch, int count, const std::string& seconds) {
    expectOk(client, "setval 1 ACQ_FileOutputEnabled=TRUE");
    expectOk(client, "setval 1 ACQ_FileName=" + scratch.hostName("run.txt"));
    expectOk(client, "setval 1 ACQ_AcqCount=" + std::to_string(count));
    expectOk(client, "setval 1 ACQ_AcqTime=" + seconds);
}

}  // namespace telectl::test
