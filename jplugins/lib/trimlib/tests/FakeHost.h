#pragma once

// A host table for trimlib's tests whose detector answers by rule, so that a test knows exactly which threshold
// each pixel responds at: a counting pixel (countEnable in the configuration the device holds) responds at and
// below its edge with `hits` noise counts, or, with pulses on, with `pulseHits` test-pulse counts. It records the
// calls trimlib makes and fails operations on request. One FakeHost at a time.

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "host/HostApi.h"
#include "host/HostView.h"

namespace trimlib::test {

class FakeHost {
public:
    FakeHost();
    ~FakeHost();
    FakeHost(const FakeHost&) = delete;
    FakeHost& operator=(const FakeHost&) = delete;

    const host::HostTable* table() const { return &table_; }

    // ---- the detector ----
    std::vector<std::int32_t> edge = std::vector<std::int32_t>(65536, -1);  // -1: never responds
    std::uint32_t hits = 100;
    std::uint32_t pulseHits = 1000;
    std::vector<int> badColumns;  // non-zero in the digital test
    /// When set, a pixel's edge under the trim field of the selected threshold and the DACs the device holds;
    /// `edge` is not used then.
    std::function<std::int32_t(int pixel, unsigned trimField, const std::array<std::uint16_t, 25>& dacs)> edgeOf;
    std::array<std::uint8_t, 131072> config{};
    std::array<std::uint16_t, 25> dacs{};
    std::string deviceName = "W7_C4";
    bool deviceInfoFails = false;
    std::vector<std::string> hwItems = {"Temperature", "HV"};
    double hv = 0;
    std::int32_t hvIndexWritten = -2;

    // ---- what trimlib did ----
    std::vector<std::string> calls;        // operation names in order
    std::vector<std::string> logs;         // "source|message"
    std::vector<std::int32_t> acquiredAt;  // threshold of every acquisition
    std::vector<host::ReadoutSettings> readoutSettings;
    std::int32_t pixelConfigUploads = 0;
    std::vector<std::array<std::uint16_t, 25>> dacWrites;  // every setDacs
    std::vector<double> analogWrites;                      // every setDacAnalog level
    std::vector<std::string> savedPaths;
    std::map<std::string, std::array<std::uint8_t, 131072>> savedConfigs;  // path -> image held when saved

    /// setDacs fails whenever this answers true for the values sent.
    std::function<bool(const std::uint16_t*)> failDacsIf;
    /// Fails the operation from its n-th call on (1 = the next call); always when `always`.
    void failAt(const std::string& operation, int n, bool always = true);
    int count(const std::string& operation) const;

    // The operations (the table's words call these on the current FakeHost).
    bool failing(const char* op);
    std::uint32_t countFor(int pixel, int threshold, bool pulses) const;
    std::int32_t thresholdSelect() const;

    std::vector<std::uint32_t> frame = std::vector<std::uint32_t>(65536, 0);
    std::map<int, double> analog;  // DAC index -> analog level set

private:
    struct Failure {
        int from;
        bool always;
    };
    std::map<std::string, Failure> failures_;
    std::map<std::string, int> counts_;
    host::HostTable table_{};
};

}  // namespace trimlib::test
