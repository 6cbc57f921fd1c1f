/*
 * Answers each question by passing the snapshot's held trims, DACs and selected threshold to the
 * shared pixel matrix, which does the physics. Only the configuration bytes are decoded here.
 */
#include "sim/detector/DetectorTruth.h"

namespace sim::detector {

DetectorTruth::DetectorTruth(std::shared_ptr<const PixelMatrix> matrix, std::vector<std::uint8_t> config,
                             std::array<std::uint16_t, kDacsPerChip> dacs, int threshold)
    : matrix_(std::move(matrix)), config_(std::move(config)), dacs_(dacs), threshold_(threshold) {}

Trim DetectorTruth::heldTrim(int pixel, int threshold) const {
    // The pixel's two configuration bytes hold both trim fields; trimField picks the named
    // threshold's field.
    return decodeTrim(trimField(config_[2 * pixel], config_[2 * pixel + 1], threshold));
}

double DetectorTruth::edge(int pixel, Exposure exposure) const {
    return matrix_->edge(pixel, threshold_, heldTrim(pixel), dacs_.data(), exposure);
}

double DetectorTruth::edge(int pixel, Trim trim, Exposure exposure) const {
    return matrix_->edge(pixel, threshold_, trim, dacs_.data(), exposure);
}

double DetectorTruth::edge(int pixel, int threshold, Trim trim, Exposure exposure) const {
    return matrix_->edge(pixel, threshold, trim, dacs_.data(), exposure);
}

std::vector<double> DetectorTruth::edges(Exposure exposure) const {
    std::vector<double> out(kPixels);
    for (int p = 0; p < kPixels; ++p) out[p] = edge(p, exposure);
    return out;
}

double DetectorTruth::pulseEdge(int pixel, double heightVolts) const {
    const double b = matrix_->trimmedBaseline(pixel, threshold_, heldTrim(pixel), dacs_.data());
    // Held baseline plus the pulse height in threshold steps: 0.01 V at 2 mV per step lifts the
    // edge by 5 steps.
    return b + heightVolts * 1000.0 / gain(pixel);
}

std::vector<int> DetectorTruth::badColumns() const {
    std::vector<int> columns;
    for (int c = 0; c < kColumns; ++c)
        for (int r = 0; r < kRows; ++r)
            if (matrix_->inBadColumn(r * kColumns + c)) {
                columns.push_back(c);
                break;
            }
    return columns;
}

}  // namespace sim::detector
