// Whole default equalizations of one simulated detector, one per detector preset (default, wide, noisy, damaged):
// wall time, frames acquired, where the CPU goes (trimlib or the model behind the host calls) and the quality
// figures measured from the model's ground truth.
//
// The host table handed to trimlib is the simulated host's with the device-side words wrapped: each call's thread
// CPU time is added to the model's share; the rest of the run's CPU time is trimlib's (its per-pixel passes and the
// output files). Quality: see jplugins/lib/trimlib/tests/EqualizationQuality.h. Besides it, per preset: how many
// trims the fine tuning changed (the configuration when fine tuning starts against the device's at the end), the
// pixels masked by the final loop's band and by its budget, and the pixels whose true edge lies outside that band
// with those of them left counting. A last run on the default chip with the measured step width instead of
// optDacPixel (optDacPixelEnabled false) shows what the fine tuning reaches when its settle distance fits the
// model's adjustment step.
//
// Usage: bench_equalization [SEED [KEEP_DIR]]   Prints "<run>_<key> value" lines for equalization.sh. With
// KEEP_DIR the output files of each run stay in KEEP_DIR/<run>/ (for eqreport).
#include "jplugins/lib/trimlib/Equalization.h"

#include <sys/stat.h>
#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "jplugins/lib/trimlib/HostLink.h"
#include "jplugins/lib/trimlib/tests/EqualizationQuality.h"
#include "sim/SimHost.h"

namespace {

double threadCpu() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

host::HostTable g_wrapped{};
const host::HostTable* g_original = nullptr;
double g_modelCpu = 0;
long g_frames = 0;

template <int K, class Fn>
struct Timed;
template <int K, class R, class... A>
struct Timed<K, R (*)(A...)> {
    static R call(A... a) {
        const double t0 = threadCpu();
        const R r = reinterpret_cast<R (*)(A...)>(g_original->words[K])(a...);
        g_modelCpu += threadCpu() - t0;
        if (K == host::kPerformAcquisition || K == host::kPerformTestPulseAcquisition) ++g_frames;
        return r;
    }
};

template <int K, class Fn>
void wrap() {
    g_wrapped.words[K] = reinterpret_cast<host::Word>(&Timed<K, Fn>::call);
}

struct Outcome {
    double wallS = 0, cpuS = 0, modelS = 0;
    long frames = 0;
    trimlib::test::EqualizationQuality q;
    int thrnDac = 0, dacPixel = 0;
    int fineChanged = 0;  // pixels whose trim the fine tuning changed
    double finalMean = 0, finalRms = 0;
    trimlib::test::Band band;
    // Outside the bad columns:
    int bandMasked = 0, budgetMasked = 0;  // in "_fine.bpc" and "_fine2.bpc"
    int trueOutside = 0;                   // true edge outside the band (dead and hot pixels included)
    int outsideCountingBand = 0, outsideCountingBudget = 0;      // of those, counting in either configuration
    int reachableCountingBand = 0, reachableCountingBudget = 0;  // of those, a trim would bring inside the band
    int insideMaskedBand = 0, insideMaskedBudget = 0;            // true edge inside, masked
    int aboveSweep = 0;  // pixels the THRN-off sweep marked as answering from its first threshold
};

// Keeps the configuration the fine tuning starts from: the first report of its first step comes before its sweep.
class FineTuningStart : public trimlib::ProgressSink {
public:
    explicit FineTuningStart(const trimlib::Equalization& eq) : eq_(eq) {}
    void equalizationProgress(const trimlib::EqualizationReport& r) override {
        if (image.empty() && r.stageText == "Fine Tunning Step=0")
            image.assign(eq_.pixelConfig.get(), eq_.pixelConfig.get() + host::kPixelConfigBytes);
    }
    void thresholdFinderProgress(const trimlib::FinderReport&) override {}
    std::vector<std::uint8_t> image;

private:
    const trimlib::Equalization& eq_;
};

bool runOnce(std::uint64_t seed, const std::string& preset, bool optDacPixelEnabled, int refinePasses, Outcome& out) {
    sim::SimHost host(sim::detectorHostOptions(1, seed));
    std::string why;
    if (host.setDetectorPreset(0, preset, &why) != 0) {
        std::fprintf(stderr, "preset %s: %s\n", preset.c_str(), why.c_str());
        return false;
    }
    g_original = host.table();
    g_wrapped = *host.table();
    wrap<host::kSetDacs, host::DacsFn>();
    wrap<host::kGetDacs, host::DacsFn>();
    wrap<host::kSenseDac, host::SenseDacFn>();
    wrap<host::kSetDacAnalog, host::SetDacAnalogFn>();
    wrap<host::kSetReadoutSettings, host::SetReadoutSettingsFn>();
    wrap<host::kSetPixelConfig, host::PixelConfigFn>();
    wrap<host::kGetPixelConfig, host::PixelConfigFn>();
    wrap<host::kSavePixelConfig, host::SavePixelConfigFn>();
    wrap<host::kPerformAcquisition, host::PerformAcquisitionFn>();
    wrap<host::kPerformTestPulseAcquisition, host::PerformTestPulseAcquisitionFn>();
    wrap<host::kPerformDigitalTest, host::PerformDigitalTestFn>();
    wrap<host::kGetFrame, host::GetFrameFn>();
    trimlib::setHostTable(&g_wrapped);
    g_modelCpu = 0;
    g_frames = 0;

    trimlib::Equalization eq(0);
    FineTuningStart fineStart(eq);
    eq.progressSink = &fineStart;
    eq.optDacPixelEnabled = optDacPixelEnabled;
    eq.refinePasses = refinePasses;
    const auto t0 = std::chrono::steady_clock::now();
    const double c0 = threadCpu();
    const std::int32_t rc = eq.runEqualization();
    out.cpuS = threadCpu() - c0;
    out.wallS = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    trimlib::setHostTable(nullptr);
    if (rc != 0) return false;
    out.modelS = g_modelCpu;
    out.frames = g_frames;
    const auto truth = host.truth(0);
    const auto bandMask = sim::detector::readPixelConfigFile(eq.outputPrefix + "_fine.bpc");
    const auto mask = sim::detector::readPixelConfigFile(eq.outputPrefix + "_fine2.bpc");
    if (!truth || !bandMask || !mask || fineStart.image.empty()) return false;
    {
        std::ifstream step1(eq.outputPrefix + "_step1.txt");
        for (std::uint32_t e; step1 >> e;) out.aboveSweep += e == trimlib::kAboveSweep;
    }
    out.q = trimlib::test::measureQuality(*truth, *mask);
    out.thrnDac = truth->dacs()[13];
    out.dacPixel = truth->dacs()[14];
    out.fineChanged = trimlib::test::trimsChanged(*truth, fineStart.image.data(), truth->config().data());
    out.finalMean = eq.meanThl;
    out.finalRms = eq.rmsThl;
    out.band = refinePasses > 0 ? trimlib::test::refinedBand(eq.meanThl, eq.rmsThl)
                                : trimlib::test::finalBand(eq.meanThl, eq.rmsThl);
    std::vector<bool> badColumn(sim::detector::kColumns, false);
    for (int c : truth->badColumns()) badColumn[static_cast<std::size_t>(c)] = true;
    for (int i = 0; i < sim::detector::kPixels; ++i) {
        if (badColumn[static_cast<std::size_t>(i % sim::detector::kColumns)]) continue;
        const bool countsBand = (*bandMask)[2 * static_cast<std::size_t>(i)] & sim::detector::kCountEnable;
        const bool countsBudget = (*mask)[2 * static_cast<std::size_t>(i)] & sim::detector::kCountEnable;
        out.bandMasked += !countsBand;
        out.budgetMasked += !countsBudget;
        if (out.band.holdsTrue(truth->edge(i))) {
            out.insideMaskedBand += !countsBand;
            out.insideMaskedBudget += !countsBudget;
        } else {
            ++out.trueOutside;
            out.outsideCountingBand += countsBand;
            out.outsideCountingBudget += countsBudget;
            // Whether one of the pixel's 32 trims would put its true edge inside the band.
            bool reachable = false;
            for (int t = 0; t < 32 && !reachable; ++t)
                reachable = out.band.holdsTrue(truth->edge(i, sim::detector::Trim{t & 15, t >= 16}));
            if (reachable) {
                out.reachableCountingBand += countsBand;
                out.reachableCountingBudget += countsBudget;
            }
        }
    }
    return true;
}

void print(const std::string& run, const Outcome& o) {
    const std::string prefix = run + "_";
    const char* p = prefix.c_str();
    std::printf("%swall_s %.3f\n%scpu_s %.3f\n%smodel_cpu_s %.3f\n%sframes %ld\n", p, o.wallS, p, o.cpuS, p, o.modelS,
                p, o.frames);
    std::printf("%strimlib_share_percent %.1f\n", p, o.cpuS > 0 ? 100.0 * (o.cpuS - o.modelS) / o.cpuS : 0.0);
    std::printf("%srms_before %.3f\n%smean_before %.3f\n%srms_after %.3f\n%smean_after %.3f\n%srms_oracle %.3f\n", p,
                o.q.rmsBefore, p, o.q.meanBefore, p, o.q.rmsAfter, p, o.q.meanAfter, p, o.q.rmsOracle);
    std::printf("%sspread_factor %.2f\n%safter_over_oracle %.2f\n", p,
                o.q.rmsAfter > 0 ? o.q.rmsBefore / o.q.rmsAfter : 0, p,
                o.q.rmsOracle > 0 ? o.q.rmsAfter / o.q.rmsOracle : 0);
    std::printf("%smasked %d\n%sbad_column_pixels %d\n%sthrn_dac %d\n%sdac_pixel %d\n", p, o.q.maskedGood, p,
                o.q.badColumnPixels, p, o.thrnDac, p, o.dacPixel);
    std::printf("%sfine_changed %d\n%sfinal_mean %.3f\n%sfinal_rms %.3f\n%sband %.*f..%.*f\n", p, o.fineChanged, p,
                o.finalMean, p, o.finalRms, p, o.band.located ? 2 : 0, o.band.lower, o.band.located ? 2 : 0,
                o.band.upper);
    std::printf("%sband_masked %d\n%sbudget_masked %d\n%strue_outside %d\n", p, o.bandMasked, p, o.budgetMasked, p,
                o.trueOutside);
    std::printf("%soutside_counting_band %d\n%soutside_counting_budget %d\n", p, o.outsideCountingBand, p,
                o.outsideCountingBudget);
    std::printf("%sreachable_counting_band %d\n%sreachable_counting_budget %d\n", p, o.reachableCountingBand, p,
                o.reachableCountingBudget);
    std::printf("%sinside_masked_band %d\n%sinside_masked_budget %d\n", p, o.insideMaskedBand, p, o.insideMaskedBudget);
    std::printf("%sdead_counting %d\n%shot_counting %d\n", p, o.q.deadCounting, p, o.q.hotCounting);
    std::printf("%sabove_sweep %d\n", p, o.aboveSweep);
}

}  // namespace

int main(int argc, char** argv) {
    const std::uint64_t seed = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 20261216;
    const bool keep = argc > 2;
    char temporary[] = "/tmp/bench-equalization-XXXXXX";
    if (!keep && mkdtemp(temporary) == nullptr) return 1;
    const std::filesystem::path dir = keep ? std::filesystem::absolute(argv[2]) : std::filesystem::path(temporary);
    const auto old = std::filesystem::current_path();
    struct Run {
        std::string name, preset;
        bool optDacPixelEnabled;
        int refinePasses;
    };
    const Run runs[] = {{"default", "default", true, 0},
                        {"wide", "wide", true, 0},
                        {"noisy", "noisy", true, 0},
                        {"damaged", "damaged", true, 0},
                        {"measured_step", "default", false, 0},
                        {"default_refined", "default", true, 3},
                        {"wide_refined", "wide", true, 3},
                        {"noisy_refined", "noisy", true, 3},
                        {"damaged_refined", "damaged", true, 3}};
    bool ok = true;
    for (const Run& r : runs) {
        Outcome o;
        std::error_code ignored;
        std::filesystem::create_directories(dir / r.name, ignored);
        std::filesystem::current_path(dir / r.name);
        const bool done = runOnce(seed, r.preset, r.optDacPixelEnabled, r.refinePasses, o);
        std::filesystem::current_path(old);
        if (!done) {
            std::fprintf(stderr, "equalization of %s failed\n", r.name.c_str());
            ok = false;
            continue;
        }
        print(r.name, o);
        std::fflush(stdout);
    }
    std::error_code ignored;
    if (!keep) std::filesystem::remove_all(dir, ignored);
    std::printf("target 10\n");
    return ok ? 0 : 1;
}
