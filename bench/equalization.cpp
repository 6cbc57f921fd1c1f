// A whole default equalization of one simulated detector: wall time, frames acquired, where the CPU goes (trimlib
// or the model behind the host calls) and the quality figures measured from the model's ground truth.
//
// The host table handed to trimlib is the simulated host's with the device-side words wrapped: each call's thread
// CPU time is added to the model's share; the rest of the run's CPU time is trimlib's (its per-pixel passes and the
// output files). Quality: see jplugins/lib/trimlib/tests/EqualizationQuality.h. A second run with the measured
// step width instead of optDacPixel (optDacPixelEnabled false) shows what the fine tuning reaches when its settle
// distance fits the model's adjustment step.
//
// Usage: bench_equalization [SEED]   Prints "key value" lines for equalization.sh.
#include "jplugins/lib/trimlib/Equalization.h"

#include <sys/stat.h>
#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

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
};

bool runOnce(std::uint64_t seed, bool optDacPixelEnabled, Outcome& out) {
    sim::SimHost host(sim::detectorHostOptions(1, seed));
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
    eq.progressSink = nullptr;
    eq.optDacPixelEnabled = optDacPixelEnabled;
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
    const auto mask = sim::detector::readPixelConfigFile(eq.outputPrefix + "_fine2.bpc");
    if (!truth || !mask) return false;
    out.q = trimlib::test::measureQuality(*truth, *mask);
    out.thrnDac = truth->dacs()[13];
    out.dacPixel = truth->dacs()[14];
    return true;
}

void print(const char* p, const Outcome& o) {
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
}

}  // namespace

int main(int argc, char** argv) {
    const std::uint64_t seed = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 20261216;
    char dir[] = "/tmp/bench-equalization-XXXXXX";
    if (mkdtemp(dir) == nullptr) return 1;
    const auto old = std::filesystem::current_path();
    std::filesystem::current_path(dir);
    Outcome defaults, measured;
    const bool ok = runOnce(seed, true, defaults) && runOnce(seed, false, measured);
    std::filesystem::current_path(old);
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    if (!ok) {
        std::fprintf(stderr, "equalization failed\n");
        return 1;
    }
    std::printf("target 10\n");
    print("", defaults);
    print("measured_step_", measured);
    return 0;
}
