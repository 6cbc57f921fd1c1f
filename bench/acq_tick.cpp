// The acquisition tick with many detectors acquiring at once.
//
// A simulated host with DEVICES detectors, and in the same process telectl's device side as the plug-in builds
// it (configuration, command server, status server on loopback, DeviceCommandProcessor). Every detector runs a
// long acquisition (frames of 0.05 s, so progress and completions are reported at every tick); a status client
// on another thread reads and counts the lines. The processor's tick, the plug-in's timer callback body, is
// called every 0.1 s as the timer does and timed around the call (wall and thread CPU time).
//
// Reference, same run, same period: the host calls alone that a tick makes (one "GetAcqProgress" per device).
//
// Usage: bench_acq_tick [DEVICES [TICKS]]   (defaults 32 and 100)
// Prints "key value" lines for acq_tick.sh.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "host/HostApi.h"
#include "plugins/telectl/config/PluginConfig.h"
#include "plugins/telectl/devices/DeviceCommandProcessor.h"
#include "plugins/telectl/net/CommandServer.h"
#include "plugins/telectl/net/LineServer.h"
#include "sim/SimHost.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kPeriod = std::chrono::milliseconds(100);
constexpr int kWarmUpTicks = 5;

double threadCpuMicroseconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) / 1e3;
}

double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0.0;
    std::sort(values.begin(), values.end());
    const auto index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(index, values.size() - 1)];
}

// Reads the status port and counts whole lines until the server closes the connection.
class StatusReader {
public:
    explicit StatusReader(int port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            std::perror("connect");
            std::exit(1);
        }
        thread_ = std::thread([this] {
            char buffer[65536];
            for (;;) {
                const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
                if (n <= 0) return;
                lines_ += std::count(buffer, buffer + n, '\n');
            }
        });
    }
    ~StatusReader() {
        ::shutdown(fd_, SHUT_RDWR);
        thread_.join();
        ::close(fd_);
    }
    long long lines() const { return lines_.load(); }

private:
    int fd_ = -1;
    std::atomic<long long> lines_{0};
    std::thread thread_;
};

// Calls body every period (absolute schedule, as the plug-in's timer) and returns the wall and CPU time of each
// call after the warm-up, in microseconds.
template <class Body>
void timeEveryPeriod(int calls, Body body, std::vector<double>& wall, std::vector<double>& cpu) {
    auto next = Clock::now() + kPeriod;
    for (int i = 0; i < kWarmUpTicks + calls; ++i) {
        std::this_thread::sleep_until(next);
        next += kPeriod;
        const double cpuBefore = threadCpuMicroseconds();
        const auto before = Clock::now();
        body();
        const auto after = Clock::now();
        const double cpuAfter = threadCpuMicroseconds();
        if (i < kWarmUpTicks) continue;
        wall.push_back(std::chrono::duration<double, std::micro>(after - before).count());
        cpu.push_back(cpuAfter - cpuBefore);
    }
}

}  // namespace

int main(int argc, char** argv) {
    const int devices = argc > 1 ? std::atoi(argv[1]) : 32;
    const int ticks = argc > 2 ? std::atoi(argv[2]) : 100;
    if (devices <= 0 || ticks <= 0) {
        std::fprintf(stderr, "usage: bench_acq_tick [DEVICES [TICKS]]\n");
        return 2;
    }

    char pattern[] = "/tmp/bench-acq-tick-XXXXXX";
    const std::filesystem::path directory = mkdtemp(pattern);

    int result = 0;
    {
        sim::SimHostOptions options;
        options.configDirectory = directory.string() + "/";
        options.devices = sim::defaultDeviceSpecs(devices);
        options.echoLog = false;
        sim::SimHost host(options);

        telectl::PluginConfig config((directory / "telectl.ini").string());
        config.load();
        telectl::CommandServer commandServer(0, true);
        telectl::LineServer statusServer(0, true);
        telectl::DeviceCommandProcessor processor(host.view(), commandServer, statusServer, config);
        if (processor.deviceCount() != devices) {
            std::fprintf(stderr, "bench_acq_tick: %d devices instead of %d\n", processor.deviceCount(), devices);
            return 1;
        }

        StatusReader reader(statusServer.port());
        while (!statusServer.connected()) std::this_thread::sleep_for(std::chrono::milliseconds(1));

        for (int n = 0; n < devices; ++n) {
            telectl::DeviceRecord& record = *processor.device(n);
            record.setValue("ACQ_AcqCount", "100000000");
            record.setValue("ACQ_AcqTime", "0.05");
            if (record.start() != 0) {
                std::fprintf(stderr, "bench_acq_tick: device %d did not start\n", n);
                return 1;
            }
        }

        std::vector<double> tickWall, tickCpu;
        long long linesBefore = 0;
        auto windowStart = Clock::now();
        int call = 0;
        timeEveryPeriod(
            ticks,
            [&] {
                if (call++ == kWarmUpTicks) {
                    linesBefore = reader.lines();
                    windowStart = Clock::now();
                }
                processor.tick();
            },
            tickWall, tickCpu);
        // Lines of the last tick are given a moment to arrive; the window ends with the last tick's period.
        std::this_thread::sleep_for(kPeriod);
        const double window = std::chrono::duration<double>(Clock::now() - windowStart).count();
        const long long lines = reader.lines() - linesBefore;

        std::vector<double> hostWall, hostCpu;
        timeEveryPeriod(
            ticks,
            [&] {
                for (int n = 0; n < devices; ++n) {
                    int32_t id = n;
                    host::AcqProgress progress{};
                    host.view().callFunction("dtxctrlui", "GetAcqProgress", &id, &progress);
                }
            },
            hostWall, hostCpu);

        const double period = std::chrono::duration<double, std::micro>(kPeriod).count();
        std::printf("devices %d\nticks %d\n", devices, ticks);
        std::printf("tick_wall_us_p50 %.1f\ntick_wall_us_p99 %.1f\ntick_wall_us_max %.1f\n", percentile(tickWall, 0.5),
                    percentile(tickWall, 0.99), percentile(tickWall, 1.0));
        std::printf("tick_cpu_us_p50 %.1f\n", percentile(tickCpu, 0.5));
        std::printf("tick_share_p50_percent %.3f\ntick_share_p99_percent %.3f\n",
                    100.0 * percentile(tickWall, 0.5) / period, 100.0 * percentile(tickWall, 0.99) / period);
        std::printf("host_calls_wall_us_p50 %.1f\nhost_calls_cpu_us_p50 %.1f\n", percentile(hostWall, 0.5),
                    percentile(hostCpu, 0.5));
        std::printf("status_lines_per_second %.0f\nstatus_lines_per_report %.2f\n", static_cast<double>(lines) / window,
                    static_cast<double>(lines) / (static_cast<double>(ticks) * devices));
        if (lines == 0) result = 1;
    }
    std::error_code ec;
    std::filesystem::remove_all(directory, ec);
    return result;
}
