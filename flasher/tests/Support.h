// Shared test helpers: temporary files, a recording report sink and sleeper, HEX text generation.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "flasher/Report.h"
#include "platform/testing/TestSupport.h"

namespace flasher::test {

// A directory of its own under the system's temp dir, removed at the end.
class TempDir {
public:
    const std::filesystem::path& path() const { return dir_.path(); }
    std::string file(const std::string& name, const std::string& content) const {
        std::filesystem::path p = path() / name;
        std::ofstream(p, std::ios::binary) << content;
        return p.string();
    }

private:
    platform::testing::TempDir dir_{"flasher-test"};
};

struct Message {
    int kind;
    std::string text;
    bool operator==(const Message&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const Message& m) {
    return os << "(" << m.kind << ", \"" << m.text << "\")";
}

// Collects everything reported.
struct Recorder {
    std::vector<Message> messages;
    Report sink() {
        return [this](int kind, const std::string& text) { messages.push_back({kind, text}); };
    }
    std::vector<Message> ofKind(int kind) const {
        std::vector<Message> out;
        for (const auto& m : messages)
            if (m.kind == kind) out.push_back(m);
        return out;
    }
};

// Records the waits instead of sleeping.
struct SleepLog {
    std::vector<std::chrono::milliseconds> waits;
    Sleeper sleeper() {
        return [this](std::chrono::milliseconds d) { waits.push_back(d); };
    }
    int count(std::chrono::milliseconds d) const {
        int n = 0;
        for (auto w : waits) n += w == d;
        return n;
    }
};

// One data record (type 00) with a correct checksum.
inline std::string hexRecord(int address, const std::vector<std::uint8_t>& data, int type = 0) {
    std::vector<std::uint8_t> rec = {static_cast<std::uint8_t>(data.size()), static_cast<std::uint8_t>(address >> 8),
                                     static_cast<std::uint8_t>(address & 0xFF), static_cast<std::uint8_t>(type)};
    rec.insert(rec.end(), data.begin(), data.end());
    unsigned sum = 0;
    for (auto b : rec) sum += b;
    rec.push_back(static_cast<std::uint8_t>(-sum));
    std::string line = ":";
    char hex[3];
    for (auto b : rec) {
        std::snprintf(hex, sizeof hex, "%02X", b);
        line += hex;
    }
    return line + "\n";
}

// A HEX file holding `bytes` from address 0 on, 16 bytes per record, with an end record.
inline std::string hexFileOf(const std::vector<std::uint8_t>& bytes) {
    std::string text;
    for (std::size_t a = 0; a < bytes.size(); a += 16) {
        std::size_t n = bytes.size() - a < 16 ? bytes.size() - a : 16;
        text += hexRecord(static_cast<int>(a), std::vector<std::uint8_t>(bytes.begin() + a, bytes.begin() + a + n));
    }
    return text + ":00000001FF\n";
}

}  // namespace flasher::test
