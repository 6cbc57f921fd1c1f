#include "sim/detector/DigitalTest.h"

#include <bit>

namespace sim::detector {

std::vector<std::uint32_t> digitalTestResult(const PixelMatrix& matrix) {
    constexpr std::uint32_t kPattern = 0xAAAu;  // the 12-bit checkerboard written into every counter
    std::vector<std::uint32_t> result(kPixels, 0);
    for (int p = 0; p < kPixels; ++p)
        if (matrix.inBadColumn(p)) {
            const auto wrong = static_cast<std::uint32_t>(std::popcount((matrix.garbage(p) ^ kPattern) & 0xFFFu));
            result[p] = wrong ? wrong : 12u;  // a stuck column reads back wrong even where the bits happen to agree
        }
    return result;
}

}  // namespace sim::detector
