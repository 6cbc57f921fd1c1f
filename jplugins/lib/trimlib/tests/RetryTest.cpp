// A run that fails and the retry that follows it without new parameters, on the simulated detector: the failed run
// leaves the object and the device as it found them, so the retry ends exactly where a clean run that draws the
// same noise ends.

#include <gtest/gtest.h>

#include "SimOutcome.h"
#include "TestSupport.h"
#include "jplugins/lib/trimlib/Equalization.h"
#include "jplugins/lib/trimlib/HostLink.h"
#include "jplugins/lib/trimlib/PixelConfig.h"
#include "sim/SimHost.h"

namespace trimlib {
namespace {

using test::Outcome;
using test::outcomeOf;
using test::TempCwd;

constexpr std::uint64_t kSeed = 20261216;
constexpr const char* kDeviceName = "W0012_H07";

struct Report {
    std::int32_t statCount1, statCount2;
    double mean, rms;
    bool operator==(const Report&) const = default;
};

// A high-threshold run on device 0 of `host`.
std::int32_t runThh(sim::SimHost& host, Equalization& eq) {
    setHostTable(host.table());
    eq.progressSink = nullptr;
    eq.thresholdSelect = 1;
    const std::int32_t result = eq.runEqualization();
    setHostTable(nullptr);
    return result;
}

// The high threshold's THRN-on sweep takes acquisitions 256 to 510: when acquisition 500 failed, the pixels found
// before it stayed masked in the object's image, and the retry swept without them (half the matrix unmeasured).
// Acquisition 1100 fails in the DAC pixel sweeps, after the THRN DAC and the DAC pixel were changed.
TEST(Retry, AHighThresholdRunThatFailedIsRetriedToTheCleanRunsResult) {
    for (const unsigned failing : {500u, 1100u}) {
        SCOPED_TRACE("acquisition " + std::to_string(failing) + " failing");
        Outcome failed, retried;
        Report retriedReport{};
        test::Draws draws;
        {
            TempCwd cwd;
            sim::SimHost host(sim::detectorHostOptions(1, kSeed));
            const auto badColumns = host.truth(0)->badColumns();
            ASSERT_FALSE(badColumns.empty());
            Equalization eq(0);
            host.failNth("performAcquisition", failing);
            failed = outcomeOf(runThh(host, eq), host, kDeviceName);
            ASSERT_EQ(failed.result, -1);
            ASSERT_EQ(failed.logs, std::vector<std::string>{"log TrimLib: \"Error performing acquisition\""});
            // Object and device hold what the run started from: every pixel counting but those of the bad
            // columns, which the digital test masked.
            int notCounting = 0, unlikeTheDevice = 0;
            for (int i = 0; i < kPixels; ++i) {
                unlikeTheDevice += eq.pixelConfig[2 * i] != failed.config[2 * i];
                notCounting += !pixel::counting(eq.pixelConfig.get(), i);
            }
            EXPECT_EQ(unlikeTheDevice, 0);
            EXPECT_EQ(notCounting, static_cast<int>(badColumns.size()) * 256);

            draws = test::drawsOf(host);
            host.clearJournal();
            retried = outcomeOf(runThh(host, eq), host, kDeviceName);
            retriedReport = {eq.statCount1, eq.statCount2, eq.meanThh, eq.rmsThh};
        }
        TempCwd cwd;
        sim::SimHost host(sim::detectorHostOptions(1, kSeed));
        test::advance(host, draws);
        host.clearJournal();
        Equalization eq(0);
        const Outcome clean = outcomeOf(runThh(host, eq), host, kDeviceName);
        ASSERT_EQ(clean.result, 0);
        ASSERT_LT(eq.statCount2, 2000);  // the band's masks

        ASSERT_EQ(retried.result, 0);
        EXPECT_TRUE(retried.logs.empty());
        EXPECT_EQ(retried.dacs, clean.dacs);
        EXPECT_TRUE(retried.config == clean.config) << "another configuration than the clean run's";
        EXPECT_EQ(test::retriedFilesDiffer(failed.files, retried.files, clean.files), "");
        EXPECT_TRUE(retriedReport == (Report{eq.statCount1, eq.statCount2, eq.meanThh, eq.rmsThh}));
    }
}

}  // namespace
}  // namespace trimlib
