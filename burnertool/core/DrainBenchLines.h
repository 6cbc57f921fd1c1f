// The input of the window benchmarks (Qt and Win32): the same 40,000 short text lines for both, so their figures
// compare.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace burner::bench {

inline constexpr int kLines = 40000;

/// count lines "L<seed digit> <index>" each ending in CR, as the firmware sends them.
inline std::vector<std::uint8_t> textLines(int count, int seed) {
    std::vector<std::uint8_t> bytes;
    char line[16];
    for (int i = 0; i < count; ++i) {
        int n = std::snprintf(line, sizeof line, "L%d %05d\r", seed % 10, i);
        bytes.insert(bytes.end(), line, line + n);
    }
    return bytes;
}

inline double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace burner::bench
