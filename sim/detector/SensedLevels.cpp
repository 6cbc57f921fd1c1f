/*
 * Returns level plus Gaussian noise clamped to ±3 widths; a non-positive width returns level
 * without drawing.
 */
#include "sim/detector/SensedLevels.h"

#include <algorithm>

namespace sim::detector {

double SensedLevels::read(double level) {
    if (noise_ <= 0) return level;
    return level + noise_ * std::clamp(rng_.normal(), -3.0, 3.0);
}

}  // namespace sim::detector
