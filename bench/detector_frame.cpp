// The simulated detector's cost per 65,536-pixel frame.
//
// Frames of the matrix model alone (DetectorModel, as the host calls it) in four dark situations: a noise frame far
// above every edge (the bulk of a sweep), a noise frame on the edges (most pixels draw a Poisson count), a test-pulse
// frame on the pulse edges (every pixel pulsed), and the average frame of a whole sweep from 508 to 0 in steps of 2.
// Also a noise frame through the host table (performAcquisition + getFrame: lock, journal, copy), and two frames under
// a beam as the host's own acquisitions count them (the default spot; a flat field of 3.9 photons a pixel).
//
// Reference, same run: a memcpy of the bytes a frame touches (the configuration image, the per-pixel trimmed means
// and widths, and the counts written).
//
// Times are the thread's CPU time (the machine may be shared), medians over the repeats.
//
// Usage: bench_detector_frame [REPEATS]   (default 200). Prints "key value" lines for detector_frame.sh.
#include <time.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

#include "sim/SimHost.h"
#include "sim/detector/DetectorModel.h"

namespace {

using namespace sim::detector;

// The thread's CPU time: on a shared machine, wall time measures the other processes too.
double cpuMicroseconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) / 1e3;
}

// Median thread CPU microseconds of one call over repeats calls (after a few to warm up).
double medianMicroseconds(int repeats, const std::function<void()>& body) {
    for (int i = 0; i < 5; ++i) body();
    std::vector<double> times;
    times.reserve(static_cast<std::size_t>(repeats));
    for (int i = 0; i < repeats; ++i) {
        const double start = cpuMicroseconds();
        body();
        times.push_back(cpuMicroseconds() - start);
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

std::array<std::uint16_t, kDacsPerChip> defaultDacs() {
    std::array<std::uint16_t, kDacsPerChip> dacs{};
    const auto specs = sim::defaultDacSpecs();
    for (int i = 0; i < kDacsPerChip; ++i) dacs[i] = specs[i].defaultValue;
    return dacs;
}

}  // namespace

int main(int argc, char** argv) {
    const int repeats = argc > 1 ? std::max(10, std::atoi(argv[1])) : 200;
    ModelSettings settings;
    settings.seed = 1;
    DetectorModel model(settings);
    auto dacs = defaultDacs();
    volatile std::uint32_t sink = 0;

    dacs[kDacThl] = 300;
    const double quiet = medianMicroseconds(repeats, [&] {
        model.acquire(dacs.data(), 0.5);
        sink = sink + model.frame()[1];
    });
    dacs[kDacThl] = 11;
    const double onEdges = medianMicroseconds(repeats, [&] {
        model.acquire(dacs.data(), 0.5);
        sink = sink + model.frame()[1];
    });

    auto pulsed = DetectorModel::resetImage();
    for (int p = 0; p < kPixels; ++p) pulsed[2 * p] &= static_cast<std::uint8_t>(~kTestPulseOff);
    model.setPixelConfig(pulsed.data());
    dacs[kDacThl] = 48;  // 0.4 V pulses: 40 steps above the noise means
    const double heights[2] = {0.4, 0.4};
    const double pulses = medianMicroseconds(repeats, [&] {
        model.acquireTestPulses(dacs.data(), heights, 1e-5, 1000);
        sink = sink + model.frame()[1];
    });

    model.resetPixelConfig();
    // Frames under a beam, as the host's acquisitions take them: the default spot at the default THL (most pixels
    // draw a photon count, the centre's large), and a flat field of 3.9 photons a pixel between the noise and the
    // photon edges (every pixel draws a count by inversion, the costliest draw: from 4 on a normal number serves).
    dacs[kDacThl] = 100;
    const double spot = medianMicroseconds(repeats, [&] {
        model.acquire(dacs.data(), 0.1, true);
        sink = sink + model.frame()[1];
    });
    Illumination flat;
    flat.kind = Illumination::Kind::Flat;
    flat.rate = 390;
    flat.energy = 60;
    model.setIllumination(flat);
    dacs[kDacThl] = 40;
    const double flatField = medianMicroseconds(repeats, [&] {
        model.acquire(dacs.data(), 0.01, true);
        sink = sink + model.frame()[1];
    });

    int sweepFrames = 0;
    const double sweepStart = cpuMicroseconds();
    for (int thr = 508; thr >= 0; thr -= 2, ++sweepFrames) {
        dacs[kDacThl] = static_cast<std::uint16_t>(thr);
        model.acquire(dacs.data(), 0.5);
        sink = sink + model.frame()[1];
    }
    const double sweep = (cpuMicroseconds() - sweepStart) / sweepFrames;

    double viaHost = 0;
    {
        sim::SimHost host(sim::detectorHostOptions(1, 1));
        auto h = host.view();
        std::vector<std::uint32_t> counts(kPixels);
        auto hostDacs = defaultDacs();
        hostDacs[kDacThl] = 300;
        h.setDacs(0, hostDacs.data(), kDacsPerChip, 0);
        viaHost = medianMicroseconds(repeats, [&] {
            h.performAcquisition(0, 1, 0.5);
            h.getFrame(0, counts.data(), kPixels);
            sink = sink + counts[1];
        });
    }

    // The bytes a frame touches: configuration (2 per pixel), trimmed mean and 1/2s^2 (4 + 4), count (4).
    const std::size_t bytes = static_cast<std::size_t>(kPixels) * (2 + 4 + 4 + 4);
    std::vector<unsigned char> from(bytes, 1), to(bytes, 0);
    const double copy = medianMicroseconds(repeats, [&] {
        std::memcpy(to.data(), from.data(), bytes);
        from[sink % bytes] = static_cast<unsigned char>(to[bytes / 2] + 1);
    });

    std::printf("repeats %d\n", repeats);
    std::printf("frame_quiet_us %.1f\n", quiet);
    std::printf("frame_on_edges_us %.1f\n", onEdges);
    std::printf("frame_test_pulses_us %.1f\n", pulses);
    std::printf("frame_sweep_mean_us %.1f\n", sweep);
    std::printf("frame_beam_spot_us %.1f\n", spot);
    std::printf("frame_beam_flat_us %.1f\n", flatField);
    std::printf("frame_via_host_us %.1f\n", viaHost);
    std::printf("memcpy_bytes %zu\n", bytes);
    std::printf("memcpy_us %.1f\n", copy);
    std::printf("sink %u\n", static_cast<unsigned>(sink));
    return 0;
}
