// Flasher benchmarks, driven by flasher.sh:
//   bench_flasher gen FILE.hex        writes a HEX file of a full 64 KiB image (16 data bytes per record)
//   bench_flasher flash FILE.hex      flashes FILE.hex onto a simulated interface with the real waits, and prints
//                                     the total time and the time spent in the waits the protocol prescribes
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "flasher/Link.h"
#include "flasher/Upload.h"
#include "usb/SimBus.h"

namespace {

using Clock = std::chrono::steady_clock;

// Writes 4096 Intel HEX data records, one per 16-byte block from address 0 to 0xFFF0, covering the
// full 64 KiB image, followed by an end record.
int generate(const char* path) {
    std::FILE* out = std::fopen(path, "w");
    if (!out) return 1;
    // Fixed seed for a linear congruential generator, so every run writes the same bytes; each
    // data byte is the generator's top 8 bits.
    std::uint32_t x = 20240611;
    for (unsigned address = 0; address < 65536; address += 16) {
        // The checksum covers the byte count (16), both address bytes and the data bytes; record
        // type 00 adds nothing.
        unsigned sum = 16 + (address >> 8) + (address & 0xFF);
        std::fprintf(out, ":10%04X00", address);
        for (int i = 0; i < 16; ++i) {
            x = x * 1664525u + 1013904223u;
            unsigned byte = x >> 24;
            sum += byte;
            std::fprintf(out, "%02X", byte);
        }
        // Two's complement of the sum's low byte, e.g. sum 0x1234 gives 0x100 - 0x34 = 0xCC; the
        // final mask turns a low byte of 0 into 00 rather than 0x100.
        std::fprintf(out, "%02X\n", (0x100 - (sum & 0xFF)) & 0xFF);
    }
    std::fputs(":00000001FF\n", out);
    return std::fclose(out) == 0 ? 0 : 1;
}

int flash(const char* path) {
    auto& bus = usb::sim::SimBus::instance();
    bus.clear();
    int id = bus.attach("Lumetra2 USB Bench");
    auto driver = usb::makeSimDriver();

    // The key is the wait the protocol asked for in milliseconds; operator[] creates a zeroed
    // entry on its first use.
    std::map<long long, std::pair<int, double>> waits;  // prescribed duration -> count, real milliseconds
    int errors = 0;
    // The first callback counts error messages; the second really sleeps, so the total includes
    // the waits.
    flasher::Link link(
        *driver, [&](int kind, const std::string&) { errors += kind == flasher::kindError; },
        [&](std::chrono::milliseconds d) {
            auto start = Clock::now();
            std::this_thread::sleep_for(d);
            auto& w = waits[d.count()];
            ++w.first;
            w.second += std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        });
    if (link.openDevice("Lumetra2 USB Bench") != 0) return 1;
    auto start = Clock::now();
    int code = flasher::flashFirmware(link, path);
    double total = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    // The flash counts only if the code is 0, no error was reported and the bus accepted exactly
    // 65536 bytes for this device.
    if (code != 0 || errors != 0 || bus.acceptedImage(id).size() != 65536) {
        std::fprintf(stderr, "flash failed: %d\n", code);
        return 1;
    }
    double waited = 0;
    int sleeps = 0;
    std::printf("flash of a 64 KiB image through sim: total %.0f ms\n", total);
    for (const auto& [ms, w] : waits) {
        std::printf("  %5lld ms waits: %4d, %8.0f ms\n", ms, w.first, w.second);
        waited += w.second;
        sleeps += w.first;
    }
    // Whatever part of the total was not spent sleeping is reported as work.
    std::printf("  prescribed waits: %d sleeps, %.0f ms = %.1f%% of the total; the rest (%.0f ms) is work\n", sleeps,
                waited, 100.0 * waited / total, total - waited);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && !std::strcmp(argv[1], "gen")) return generate(argv[2]);
    if (argc == 3 && !std::strcmp(argv[1], "flash")) return flash(argv[2]);
    std::fprintf(stderr, "usage: %s gen FILE.hex | flash FILE.hex\n", argv[0]);
    return 2;
}
