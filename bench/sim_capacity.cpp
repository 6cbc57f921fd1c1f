// The simulated host's own capacity: how many frames a second it counts when every frame is taken.
//
// A simulated host with DEVICES detectors, each running an acquisition of frames far shorter than a frame costs
// (1 ms), under the default beam spot, so that a device always has a new frame to give. Two ways of taking them:
//   - getFrame: the frame files are off and two client threads (one per processor of the machine this was written
//     on) take the devices' last frames in turn; every call counts a new frame;
//   - frame files: every frame is counted and written (binary index-count pairs and the picture, into a temporary
//     folder) by the acquisition itself.
// Over SECONDS each gives the frames a second the host sustains. Meanwhile another client reads every device's
// progress every 10 ms ("GetAcqProgress"), as telectl's tick does, and times each call: host calls must not wait
// for the counting.
//
// Reference, same run: one detector model counting the same frame on one thread, times the processor count.
//
// Usage: bench_sim_capacity [DEVICES [SECONDS]]   (defaults 32 and 3)
// Prints "key value" lines for acq_tick.sh.
#include <time.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "host/HostApi.h"
#include "sim/SimHost.h"
#include "sim/detector/DetectorModel.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr double kFrameTime = 0.001;

double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0.0;
    std::sort(values.begin(), values.end());
    const auto index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(index, values.size() - 1)];
}

double cpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Frames a second one model counts on one thread (thread CPU time): the frame the capacity run takes, at the
// device's default DACs under the default spot.
double modelFramesPerSecond() {
    sim::detector::ModelSettings settings;
    settings.seed = 1;
    sim::detector::DetectorModel model(settings);
    std::array<std::uint16_t, sim::detector::kDacsPerChip> dacs{};
    const auto specs = sim::defaultDacSpecs();
    for (int i = 0; i < sim::detector::kDacsPerChip; ++i) dacs[i] = specs[i].defaultValue;
    volatile std::uint32_t sink = 0;
    int frames = 0;
    const double start = cpuSeconds();
    while (cpuSeconds() - start < 1.0) {
        model.acquire(dacs.data(), kFrameTime, true);
        sink = sink + model.frame()[1];
        ++frames;
    }
    return frames / (cpuSeconds() - start);
}

long long framesDone(sim::SimHost& host, int devices) {
    long long done = 0;
    for (int n = 0; n < devices; ++n) {
        host::AcqProgress progress{};
        host.acquisitionProgress(n, progress);
        done += progress.acqIndex;
    }
    return done;
}

}  // namespace

int main(int argc, char** argv) {
    const int devices = argc > 1 ? std::atoi(argv[1]) : 32;
    const double seconds = argc > 2 ? std::atof(argv[2]) : 3.0;
    if (devices <= 0 || !(seconds > 0.0)) {
        std::fprintf(stderr, "usage: bench_sim_capacity [DEVICES [SECONDS]]\n");
        return 2;
    }
    const double reference = modelFramesPerSecond();
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());

    char pattern[] = "/tmp/bench-sim-capacity-XXXXXX";
    const std::filesystem::path directory = mkdtemp(pattern);
    int result = 0;
    for (const bool files : {false, true}) {
        sim::SimHostOptions options;
        options.configDirectory = directory.string() + "/";
        options.devices = sim::defaultDeviceSpecs(devices);
        options.echoLog = false;
        sim::SimHost host(options);
        auto view = host.view();

        std::vector<std::string> names;
        for (int n = 0; n < devices; ++n) names.push_back((directory / ("d" + std::to_string(n))).string() + "\\f.bin");
        for (int n = 0; n < devices; ++n) {
            host::SetRecord<host::AcqPars> acq{n, host::AcqPars{0, 100000000, kFrameTime}};
            host::SetRecord<host::RawOutput> raw{n, host::RawOutput{files, 4, names[n].data()}};
            std::int32_t id = n;
            if (view.callFunction("dtxctrlui", "SetAcqPars", &acq, nullptr) != 0 ||
                view.callFunction("dtxctrlui", "SetRawOutput", &raw, nullptr) != 0 ||
                view.callFunction("dtxctrlui", "StartAcq", &id, nullptr) != 0) {
                std::fprintf(stderr, "bench_sim_capacity: device %d did not start\n", n);
                return 1;
            }
        }

        std::this_thread::sleep_for(std::chrono::milliseconds(300));  // every run under way
        std::atomic<bool> stop{false};
        std::atomic<long long> taken{0};
        std::vector<std::thread> takers;
        if (!files) {
            for (int t = 0; t < 2; ++t) {
                takers.emplace_back([&, t] {
                    std::vector<std::uint32_t> counts(sim::detector::kPixels);
                    for (int n = t; !stop; n = (n + 2) % devices)
                        if (view.getFrame(n % devices, counts.data(), sim::detector::kPixels) == 0) ++taken;
                });
            }
        }
        std::vector<double> callMicroseconds;
        std::thread client([&] {
            while (!stop) {
                for (int n = 0; n < devices; ++n) {
                    std::int32_t id = n;
                    host::AcqProgress progress{};
                    const auto before = Clock::now();
                    view.callFunction("dtxctrlui", "GetAcqProgress", &id, &progress);
                    callMicroseconds.push_back(
                        std::chrono::duration<double, std::micro>(Clock::now() - before).count());
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        });
        const long long before = files ? framesDone(host, devices) : taken.load();
        const auto start = Clock::now();
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        const long long after = files ? framesDone(host, devices) : taken.load();
        const double window = std::chrono::duration<double>(Clock::now() - start).count();
        stop = true;
        client.join();
        for (auto& taker : takers) taker.join();
        for (int n = 0; n < devices; ++n) host.abortAcquisition(n);

        const double rate = static_cast<double>(after - before) / window;
        const char* way = files ? "files" : "getframe";
        std::printf("%s_frames_per_second %.0f\n", way, rate);
        std::printf("%s_detectors_at_20_frames_per_second %.1f\n", way, rate / 20.0);
        std::printf("%s_share_of_model_rate_percent %.1f\n", way, 100.0 * rate / (reference * cores));
        std::printf("%s_host_call_us_p50 %.1f\n%s_host_call_us_p99 %.1f\n", way, percentile(callMicroseconds, 0.5), way,
                    percentile(callMicroseconds, 0.99));
        if (after <= before) result = 1;
    }
    std::printf("devices %d\nseconds %.1f\n", devices, seconds);
    std::printf("model_frames_per_second_one_thread %.0f\ncores %u\n", reference, cores);
    std::error_code ec;
    std::filesystem::remove_all(directory, ec);
    return result;
}
