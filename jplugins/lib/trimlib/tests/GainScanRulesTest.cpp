// The gain scan's per-pixel evaluation against a scripted detector whose counts at every threshold are known, so
// that each rule of the phase machine (the 10 %, 90 % and 250 % levels, the rounded-down midpoints, the widths,
// the spread) shows in the results exactly.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

#include "host/HostApi.h"
#include "jplugins/lib/trimlib/GainScan.h"
#include "jplugins/lib/trimlib/HostLink.h"

namespace trimlib::gaintest {
namespace {

// The count of a pixel at threshold t under p pulses.
using Profile = std::function<std::uint32_t(int pixel, int t, int p)>;

// A host table whose detector answers every acquisition from a Profile. Digital test clean, every operation succeeds.
struct ScriptedDetector {
    Profile profile;
    std::vector<std::uint8_t> config = std::vector<std::uint8_t>(131072, 0);
    std::uint16_t dacs[25] = {};
    int pulses = 0;
    int acquisitions = 0;
};
ScriptedDetector* g_detector = nullptr;

std::int32_t logMessage(const char*, const char*, std::int32_t) {
    return 0;
}
std::int32_t setReadoutSettings(std::int32_t, const void*, std::int32_t) {
    return 0;
}
std::int32_t performDigitalTest(std::int32_t, std::int32_t*, std::int32_t* frameId, std::int32_t, double) {
    *frameId = 1;
    return 0;
}
std::int32_t readFrameData(std::int32_t, void* buffer, std::int32_t* size, std::int32_t) {
    std::memset(buffer, 0, static_cast<std::size_t>(*size));
    return 0;
}
std::int32_t resetPixelConfig(std::int32_t, std::int32_t) {
    // Every pixel counting, pulses off, as a device after a reset.
    for (std::size_t i = 0; i < g_detector->config.size(); i += 2) g_detector->config[i] = 0x03;
    return 0;
}
std::int32_t getPixelConfig(std::int32_t, void* cfg, std::int32_t size, std::int32_t) {
    std::memcpy(cfg, g_detector->config.data(), static_cast<std::size_t>(size));
    return 0;
}
std::int32_t setPixelConfig(std::int32_t, void* cfg, std::int32_t size, std::int32_t) {
    std::memcpy(g_detector->config.data(), cfg, static_cast<std::size_t>(size));
    return 0;
}
std::int32_t dacs(std::int32_t, std::uint16_t* values, std::int32_t count, std::int32_t) {
    std::memcpy(g_detector->dacs, values, sizeof(std::uint16_t) * static_cast<std::size_t>(count));
    return 0;
}
std::int32_t senseDac(std::int32_t, double* level, std::int32_t, std::int32_t, std::int32_t, std::int32_t) {
    *level = 0.5;
    return 0;
}
std::int32_t setDacAnalog(std::int32_t, std::int32_t, double) {
    return 0;
}
std::int32_t performTestPulseAcquisition(std::int32_t, std::int32_t, const double*, double, std::int32_t pulses,
                                         std::int32_t, std::int32_t) {
    g_detector->pulses = pulses;
    ++g_detector->acquisitions;
    return 0;
}
std::int32_t getFrame(std::int32_t, std::uint32_t* counts, std::int32_t count, std::int32_t) {
    // Only pixels that count and receive pulses see anything.
    for (int i = 0; i < count; ++i) {
        const bool live = (g_detector->config[2 * static_cast<std::size_t>(i)] & 0x03) == 0x01;
        counts[i] = live ? g_detector->profile(i, g_detector->dacs[0], g_detector->pulses) : 0;
    }
    return 0;
}

template <class Fn>
host::Word word(Fn fn) {
    return reinterpret_cast<host::Word>(fn);
}

class GainScanRules : public ::testing::Test {
protected:
    void SetUp() override {
        g_detector = &detector_;
        table_.words[host::kVersion] = host::kInterfaceVersion;
        table_.words[host::kLogMessage] = word(&logMessage);
        table_.words[host::kSetReadoutSettings] = word(&setReadoutSettings);
        table_.words[host::kPerformDigitalTest] = word(&performDigitalTest);
        table_.words[host::kReadFrameData] = word(&readFrameData);
        table_.words[host::kResetPixelConfig] = word(&resetPixelConfig);
        table_.words[host::kGetPixelConfig] = word(&getPixelConfig);
        table_.words[host::kSetPixelConfig] = word(&setPixelConfig);
        table_.words[host::kGetDacs] = word(&dacs);
        table_.words[host::kSetDacs] = word(&dacs);
        table_.words[host::kSenseDac] = word(&senseDac);
        table_.words[host::kSetDacAnalog] = word(&setDacAnalog);
        table_.words[host::kPerformTestPulseAcquisition] = word(&performTestPulseAcquisition);
        table_.words[host::kGetFrame] = word(&getFrame);
        setHostTable(&table_);
    }
    void TearDown() override {
        setHostTable(nullptr);
        g_detector = nullptr;
    }

    std::int32_t scan(int pulseCount, GainScanResults& results, std::int32_t* finished = nullptr) {
        GainScanParameters p;
        p.pulseCount = pulseCount;
        p.pulseHeight = 600;
        p.startThreshold = 30;
        p.endThreshold = 0;
        p.thresholdStep = 1;
        return gainScan(p, results, [&](std::int32_t, std::int32_t stage, std::int32_t, std::int32_t count) {
            if (stage == kGainResults && finished) *finished = count;
            return 0;
        });
    }

    ScriptedDetector detector_;
    host::HostTable table_{};
};

// Half the pulses at 20 + shift, all of them from 19 + shift down to 12, noise (4 x the pulses) from 11 to 9,
// the pulses again at 8 and nothing below.
std::uint32_t pulseThenNoise(int t, int p, int shift) {
    const auto u = static_cast<std::uint32_t>(p);
    if (t > 20 + shift) return 0;
    if (t == 20 + shift) return u / 2;
    if (t >= 12) return u;
    if (t >= 9) return 4 * u;
    if (t == 8) return u;
    return 0;
}

constexpr int kGridPixels = 64 * 64;

TEST_F(GainScanRules, EdgesAreRoundedDownMidpointsAndOnlyThePulsedGridCounts) {
    // P = 10: 10 % (1) at 20, 90 % (9) at 19: pulse edge 19 + (20 - 19) / 2 = 19, width 1 / 2.6. 250 % (25) at 11,
    // back below at 8: noise edge 8 + (11 - 8) / 2 = 9. Distance 10.
    detector_.profile = [](int, int t, int p) { return pulseThenNoise(t, p, 0); };
    GainScanResults r{};
    std::int32_t finished = -1;
    ASSERT_EQ(scan(10, r, &finished), 0);
    EXPECT_EQ(finished, kGridPixels);
    EXPECT_DOUBLE_EQ(r[0], 600.0 / 10.0);
    EXPECT_DOUBLE_EQ(r[1], r[0] * static_cast<double>(1.0f / 2.6f));
    EXPECT_DOUBLE_EQ(r[2], 0.0);
    EXPECT_EQ(detector_.acquisitions, 31);
}

TEST_F(GainScanRules, BelowTenPulsesTheTenPercentLevelIsPassedAtTheFirstSilentStep) {
    // P = 5: floor(0.5) = 0, so the first step (30, no counts) already sets level10; 90 % (4) first at 19:
    // pulse edge 19 + (30 - 19) / 2 = 24, width 11 / 2.6; noise edge 9 as above. Distance 15.
    detector_.profile = [](int, int t, int p) { return pulseThenNoise(t, p, 0); };
    GainScanResults r{};
    ASSERT_EQ(scan(5, r), 0);
    EXPECT_DOUBLE_EQ(r[0], 600.0 / 15.0);
    EXPECT_DOUBLE_EQ(r[1], r[0] * static_cast<double>(11.0f / 2.6f));
}

TEST_F(GainScanRules, SpreadIsThePopulationDeviationOfTheDistanceOverItsMean) {
    // Every other grid column has its pulses two steps higher: distances 10 and 12, mean 11, deviation 1.
    detector_.profile = [](int pixel, int t, int p) { return pulseThenNoise(t, p, (pixel % 256) % 8 == 0 ? 2 : 0); };
    GainScanResults r{};
    ASSERT_EQ(scan(10, r), 0);
    EXPECT_DOUBLE_EQ(r[0], 600.0 / 11.0);
    EXPECT_NEAR(r[2], 100.0 / 11.0, 1e-12);
}

TEST_F(GainScanRules, PixelsWhoseNoiseNeverFallsBackDoNotCount) {
    // The grid's first row (row 1) stays in the noise down to the last threshold; the others finish at distance 10.
    detector_.profile = [](int pixel, int t, int p) {
        if (pixel / 256 == 1 && t < 12) return 4 * static_cast<std::uint32_t>(p);
        return pulseThenNoise(t, p, 0);
    };
    GainScanResults r{};
    std::int32_t finished = -1;
    ASSERT_EQ(scan(10, r, &finished), 0);
    EXPECT_EQ(finished, kGridPixels - 64);
    EXPECT_DOUBLE_EQ(r[0], 60.0);

    // None finishing: all three results 0.0.
    detector_.profile = [](int, int t, int p) { return t < 12 ? 4 * static_cast<std::uint32_t>(p) : 0u; };
    ASSERT_EQ(scan(10, r, &finished), 0);
    EXPECT_EQ(finished, 0);
    EXPECT_EQ(r, (GainScanResults{0.0, 0.0, 0.0}));
}

}  // namespace
}  // namespace trimlib::gaintest
