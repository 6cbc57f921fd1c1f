// Small, portable random sources: the model must draw the same numbers for a seed on every platform, which the
// standard distributions do not promise.
#pragma once

#include <cmath>
#include <cstdint>

namespace sim::detector {

inline std::uint64_t splitMix(std::uint64_t x) {
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

/// A value in [0, 1) from 53 bits.
inline double unitOf(std::uint64_t bits) {
    return static_cast<double>(bits >> 11) * 0x1.0p-53;
}

/// A hash of several words: the same inputs give the same value whatever else was drawn before.
inline std::uint64_t hashOf(std::uint64_t a, std::uint64_t b, std::uint64_t c = 0) {
    return splitMix(splitMix(splitMix(a) ^ b) ^ c);
}

/// xoshiro256**: a fast sequential stream for the per-frame draws.
class Rng {
public:
    explicit Rng(std::uint64_t seed) {
        for (auto& s : s_) s = seed = splitMix(seed);
    }
    std::uint64_t next() {
        const std::uint64_t result = rotl(s_[1] * 5, 7) * 9;
        const std::uint64_t t = s_[1] << 17;
        s_[2] ^= s_[0];
        s_[3] ^= s_[1];
        s_[1] ^= s_[2];
        s_[0] ^= s_[3];
        s_[2] ^= t;
        s_[3] = rotl(s_[3], 45);
        return result;
    }
    double uniform() { return unitOf(next()); }
    /// Standard normal (Box-Muller, one of the pair).
    double normal() {
        const double u = 1.0 - uniform();  // (0, 1]
        const double v = uniform();
        return std::sqrt(-2.0 * std::log(u)) * std::cos(6.283185307179586 * v);
    }

private:
    static std::uint64_t rotl(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
    std::uint64_t s_[4];
};

}  // namespace sim::detector
