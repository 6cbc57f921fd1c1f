// trimlib's threshold finder: its own CPU time per threshold step on 65,536 pixels (the per-pixel passes and the
// loop around them), with the time spent inside the host's operations subtracted.
//
// The host here is a minimal table of our own whose acquisition updates a frame from fixed per-pixel edges
// (5..24, as a noise sweep finds them) and whose other operations return at once. Every host operation is timed
// with the monotonic clock (a few tens of nanoseconds; the thread CPU clock, a system call here, would cost more
// than the work measured) and its time taken off the sweep's. On a shared machine other processes preempt us, so
// the figure is the best of the sweeps, and the reference is the best of its runs likewise.
//
// Reference, same run: memcpy of the bytes one step reads (the frame's counts, 256 KiB, and a flag per pixel,
// 64 KiB; the edge map and the configuration are written only where a pixel responds).
//
// Usage: bench_trimlib_finder [SWEEPS]   (default 8). Prints "key value" lines for trimlib_finder.sh.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "host/HostApi.h"
#include "jplugins/lib/trimlib/Equalization.h"
#include "jplugins/lib/trimlib/HostLink.h"

namespace {

double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double g_hostSeconds = 0;
struct HostTimer {
    double start = now();
    ~HostTimer() { g_hostSeconds += now() - start; }
};

std::uint16_t g_dacs[25];
std::vector<std::int32_t> g_edge(65536);
std::vector<std::uint32_t> g_frame(65536);
std::uint8_t g_config[131072];

std::int32_t logMessage(const char*, const char*, std::int32_t) {
    return 0;
}
std::int32_t setReadoutSettings(std::int32_t, const void*, std::int32_t) {
    HostTimer t;
    return 0;
}
std::int32_t setDacs(std::int32_t, std::uint16_t* values, std::int32_t, std::int32_t) {
    HostTimer t;
    std::memcpy(g_dacs, values, sizeof g_dacs);
    return 0;
}
std::int32_t senseDac(std::int32_t, double* level, std::int32_t, std::int32_t dac, std::int32_t, std::int32_t) {
    HostTimer t;
    *level = g_dacs[dac] * 0.004;
    return 0;
}
std::int32_t setDacAnalog(std::int32_t, std::int32_t, double) {
    HostTimer t;
    return 0;
}
std::int32_t setPixelConfig(std::int32_t, void* config, std::int32_t size, std::int32_t) {
    HostTimer t;
    std::memcpy(g_config, config, static_cast<std::size_t>(size));
    return 0;
}
// Pixels respond (100 counts) at and below their edge, the others count 0..3. The frame is updated
// incrementally as the threshold goes down, so that the host's share of a step stays small beside the finder's.
std::vector<std::vector<std::uint32_t>> g_byEdge(512);
std::int32_t g_lastThreshold = -1;
std::int32_t performAcquisition(std::int32_t, std::int32_t, double, std::int32_t, std::int32_t) {
    HostTimer t;
    const std::int32_t thr = g_dacs[0];
    if (thr > g_lastThreshold) {
        for (std::size_t i = 0; i < 65536; ++i) g_frame[i] = static_cast<std::uint32_t>(i & 3);
        g_lastThreshold = 511;
    }
    for (std::int32_t e = thr; e < g_lastThreshold; ++e)
        for (std::uint32_t i : g_byEdge[static_cast<std::size_t>(e)]) g_frame[i] = 100;
    g_lastThreshold = thr;
    return 0;
}
std::int32_t getFrame(std::int32_t, std::uint32_t* counts, std::int32_t, std::int32_t) {
    HostTimer t;
    std::memcpy(counts, g_frame.data(), 65536 * 4);
    return 0;
}

template <class Fn>
host::Word word(Fn fn) {
    return reinterpret_cast<host::Word>(fn);
}

double best(const std::vector<double>& v) {
    return *std::min_element(v.begin(), v.end());
}

}  // namespace

int main(int argc, char** argv) {
    const int sweeps = argc > 1 ? std::max(1, std::atoi(argv[1])) : 8;
    host::HostTable table{};
    auto& w = table.words;
    w[host::kVersion] = 200;
    w[host::kLogMessage] = word(&logMessage);
    w[host::kSetReadoutSettings] = word(&setReadoutSettings);
    w[host::kSetDacs] = word(&setDacs);
    w[host::kSenseDac] = word(&senseDac);
    w[host::kSetDacAnalog] = word(&setDacAnalog);
    w[host::kSetPixelConfig] = word(&setPixelConfig);
    w[host::kPerformAcquisition] = word(&performAcquisition);
    w[host::kGetFrame] = word(&getFrame);
    trimlib::setHostTable(&table);

    std::srand(7);
    for (std::uint32_t i = 0; i < 65536; ++i) {
        g_edge[i] = 5 + std::rand() % 20;
        g_byEdge[static_cast<std::size_t>(g_edge[i])].push_back(i);
    }

    trimlib::Equalization eq(0);
    eq.progressSink = nullptr;
    for (int i = 0; i < 65536; ++i) eq.pixelConfig[2 * i] = 0xFF;
    eq.badColumns[40] = 1;  // one bad column, as a digital test finds
    std::vector<std::uint32_t> edges(65536);

    constexpr int kSteps = 255;  // 508 down to 0 by 2
    std::vector<double> perStep;
    for (int s = 0; s < sweeps + 1; ++s) {
        g_hostSeconds = 0;
        const double start = now();
        eq.findThresholds(edges.data(), 508, 0, -2, 1);
        const double own = now() - start - g_hostSeconds;
        if (s > 0) perStep.push_back(own / kSteps);  // the first sweep warms caches up
    }

    // A step near the edges reads the frame's counts and the pending flags (elsewhere only the counts); edges and
    // configuration change only for the pixels that respond.
    constexpr std::size_t kBytes = 65536 * 4 + 65536;
    std::vector<std::uint8_t> src(kBytes, 1), dst(kBytes);
    std::vector<double> copies;
    for (int r = 0; r < 255 * sweeps; ++r) {
        src[static_cast<std::size_t>(r) % kBytes] = static_cast<std::uint8_t>(r);
        const double start = now();
        std::memcpy(dst.data(), src.data(), kBytes);
        copies.push_back(now() - start);
        if (dst[static_cast<std::size_t>(r) % kBytes] != static_cast<std::uint8_t>(r)) return 1;
    }
    std::printf("step_bytes %zu\n", kBytes);
    std::printf("finder_step_us %.2f\n", best(perStep) * 1e6);
    std::printf("memcpy_step_us %.2f\n", best(copies) * 1e6);
    std::printf("ratio %.2f\n", best(perStep) / best(copies));
    return 0;
}
