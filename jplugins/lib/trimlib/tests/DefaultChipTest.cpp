// The healthy chip's whole equalization stays what it was before the mends for defective pixels: every output
// file, the DACs chosen and both masks. Fingerprints of the files hold where the model's arithmetic is the one they
// were taken with (the C library's log, cos and erfc differ between Linux and Wine); everywhere, the masks are
// checked against the written band and budget rules applied to the run's own final sweep, which the mends change
// only for pixels this chip does not have.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <sstream>

#include "TestSupport.h"
#include "jplugins/lib/trimlib/Equalization.h"
#include "jplugins/lib/trimlib/HostLink.h"
#include "sim/SimHost.h"
#include "sim/detector/PixelConfigFile.h"

namespace trimlib {
namespace {

namespace fs = std::filesystem;
using test::TempCwd;

constexpr std::uint64_t kSeed = 20261216;  // the equalization study's

// FNV-1a of a file's bytes without carriage returns (text files have CR LF on Windows).
std::uint64_t fingerprint(const fs::path& p) {
    std::uint64_t h = 1469598103934665603ull;
    for (char c : test::readFile(p)) {
        if (c == '\r') continue;
        h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    }
    return h;
}

std::vector<std::uint32_t> numbers(const fs::path& p) {
    std::istringstream in(test::readFile(p));
    std::vector<std::uint32_t> v;
    for (std::uint32_t x; in >> x;) v.push_back(x);
    return v;
}

// Taken on Linux (x86-64) from the run before the mends: file name after the device name -> fingerprint.
const std::map<std::string, std::uint64_t> kFingerprints = {
#include "DefaultChipFingerprints.inc"
};
constexpr std::uint64_t kTruthFingerprint =
#include "DefaultChipTruth.inc"
    ;

TEST(DefaultChip, TheWholeEqualizationIsUnchangedByTheMendsForDefectivePixels) {
    TempCwd cwd;
    sim::SimHost host(sim::detectorHostOptions(1, kSeed));
    // The model's own arithmetic, before any call: the edges of every pixel at the device's first configuration.
    std::uint64_t truthPrint = 1469598103934665603ull;
    for (double e : host.truth(0)->edges()) {
        const auto q = static_cast<std::int64_t>(std::llround(e * 1e6));
        truthPrint = (truthPrint ^ static_cast<std::uint64_t>(q)) * 1099511628211ull;
    }
    setHostTable(host.table());
    Equalization eq(0);
    eq.progressSink = nullptr;
    ASSERT_EQ(eq.runEqualization(), 0);
    setHostTable(nullptr);
    const auto truth = host.truth(0);
    ASSERT_TRUE(truth);
    EXPECT_EQ(truth->dacs()[13], 34);
    EXPECT_EQ(truth->dacs()[14], 18);

    const fs::path dir = fs::path(eq.outputPrefix).parent_path();
    const std::string device = fs::path(eq.outputPrefix).filename().string();
    std::map<std::string, std::uint64_t> prints;
    for (const auto& entry : fs::directory_iterator(dir))
        prints[entry.path().filename().string().substr(device.size())] = fingerprint(entry.path());
    if (std::getenv("TRIMLIB_PRINT_FINGERPRINTS") != nullptr) {
        std::printf("truth 0x%016llxull\n", static_cast<unsigned long long>(truthPrint));
        for (const auto& [name, h] : prints)
            std::printf("    {\"%s\", 0x%016llxull},\n", name.c_str(), static_cast<unsigned long long>(h));
    }
    if (truthPrint == kTruthFingerprint) {
        EXPECT_EQ(prints, kFingerprints);
    } else {
        std::printf("the model's arithmetic differs on this platform: file fingerprints not compared\n");
    }

    // No pixel of this chip answers at the top of a sweep: no map holds the mark.
    const std::string base = eq.outputPrefix;
    for (const char* list : {"_step1.txt", "_step2.txt", "_step3.txt", "_step4.txt", "_step5.txt"}) {
        const auto v = numbers(base + list);
        ASSERT_EQ(v.size(), static_cast<std::size_t>(kPixels)) << list;
        EXPECT_EQ(std::count(v.begin(), v.end(), kAboveSweep), 0) << list;
    }
    // Both masks as the written rules make them from the final sweep: the band over every valid edge, and the
    // budget charged with the pixels without an edge outside the bad columns.
    const auto final = numbers(base + "_final_scan.txt");
    ASSERT_EQ(final.size(), static_cast<std::size_t>(kPixels));
    const double mean = edgeMean(final.data()), rms = edgeRms(final.data(), mean);
    const double upper = std::ceil(mean + 3.2 * rms), lower = std::floor(mean - 3.2 * rms);
    std::vector<bool> bad(256, false);
    for (int c : truth->badColumns()) bad[static_cast<std::size_t>(c)] = true;
    std::vector<bool> band(kPixels), budget(kPixels);
    long charged = 0;
    for (int i = 0; i < kPixels; ++i) {
        const std::uint32_t e = final[static_cast<std::size_t>(i)];
        band[static_cast<std::size_t>(i)] = e == kNoEdge || (upper <= e) || lower >= e;
        budget[static_cast<std::size_t>(i)] = bad[static_cast<std::size_t>(i % 256)] || e == kNoEdge;
        charged += !bad[static_cast<std::size_t>(i % 256)] && e == kNoEdge;
    }
    for (std::uint32_t level = 70; level > 0 && charged < 100; --level) {
        const long n = std::count(final.begin(), final.end(), level);
        if (charged + n <= 100)
            for (int i = 0; i < kPixels; ++i)
                budget[static_cast<std::size_t>(i)] =
                    budget[static_cast<std::size_t>(i)] || final[static_cast<std::size_t>(i)] == level;
        charged += n;
    }
    const auto fine = sim::detector::readPixelConfigFile(base + "_fine.bpc");
    const auto fine2 = sim::detector::readPixelConfigFile(base + "_fine2.bpc");
    ASSERT_TRUE(fine && fine2);
    int bandDiffers = 0, budgetDiffers = 0, maskedByBand = 0;
    for (int i = 0; i < kPixels; ++i) {
        const auto p = static_cast<std::size_t>(i);
        bandDiffers += band[p] != !((*fine)[2 * p] & 1);
        budgetDiffers += budget[p] != !((*fine2)[2 * p] & 1);
        maskedByBand += band[p];
    }
    EXPECT_EQ(bandDiffers, 0);
    EXPECT_EQ(budgetDiffers, 0);
    EXPECT_GT(maskedByBand, 512);  // the bad columns and a few more: the comparison has something to compare
}

}  // namespace
}  // namespace trimlib
