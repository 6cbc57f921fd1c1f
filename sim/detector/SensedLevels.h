// The sensing circuit of the analog DACs: what senseDac reads is the DAC's level plus a little bounded noise,
// drawn from a stream of the device's seed so a run repeats exactly.
#pragma once

#include <cstdint>

#include "sim/detector/Random.h"

namespace sim::detector {

class SensedLevels {
public:
    SensedLevels(std::uint64_t seed, double noise) : rng_(hashOf(seed, 0x53454E53ull)), noise_(noise) {}

    /// level plus Gaussian noise cut at +-3 widths: smaller than half a code step of an 8-bit DAC, so sensed
    /// levels stay monotonic in the code.
    double read(double level);

private:
    Rng rng_;
    double noise_;
};

}  // namespace sim::detector
