#include "sim/detector/FrameCounter.h"

#include <algorithm>
#include <cmath>

namespace sim::detector {

namespace {

constexpr double kHalfLog2Pi = 0.91893853320467274178;

// log(k!) without the C library's lgamma (which writes a global).
double logFactorial(std::uint32_t k) {
    static const auto table = [] {
        std::vector<double> t(64);
        t[0] = 0;
        for (std::size_t i = 1; i < t.size(); ++i) t[i] = t[i - 1] + std::log(static_cast<double>(i));
        return t;
    }();
    if (k < table.size()) return table[k];
    const double x = k + 1.0;  // Stirling's series for lgamma(x)
    return (x - 0.5) * std::log(x) - x + kHalfLog2Pi + 1.0 / (12.0 * x) - 1.0 / (360.0 * x * x * x);
}

double normalCdf(double x) {
    return 0.5 * std::erfc(-x * 0.70710678118654752440);
}

}  // namespace

std::uint32_t FrameCounter::poisson(double mean, Rng& rng) {
    if (!(mean > 0)) return 0;
    if (mean < 12.0) {
        // Inversion: walk up the cumulative distribution.
        double p = std::exp(-mean);
        double cumulative = p;
        const double u = rng.uniform();
        std::uint32_t k = 0;
        while (u > cumulative && k < 1000) {
            ++k;
            p *= mean / k;
            cumulative += p;
        }
        return k;
    }
    // Transformed rejection with squeeze (Hoermann's PTRS).
    const double slam = std::sqrt(mean);
    const double loglam = std::log(mean);
    const double b = 0.931 + 2.53 * slam;
    const double a = -0.059 + 0.02483 * b;
    const double invAlpha = 1.1239 + 1.1328 / (b - 3.4);
    const double vr = 0.9277 - 3.6224 / (b - 2.0);
    for (;;) {
        const double u = rng.uniform() - 0.5;
        const double v = rng.uniform();
        const double us = 0.5 - std::fabs(u);
        const double k = std::floor((2.0 * a / us + b) * u + mean + 0.43);
        if (us >= 0.07 && v <= vr) return static_cast<std::uint32_t>(k);
        if (k < 0 || (us < 0.013 && v > us)) continue;
        if (std::log(v) + std::log(invAlpha) - std::log(a / (us * us) + b) <=
            -mean + k * loglam - logFactorial(static_cast<std::uint32_t>(k)))
            return static_cast<std::uint32_t>(k);
    }
}

std::uint32_t FrameCounter::binomial(std::uint32_t trials, double p, Rng& rng) {
    if (trials == 0 || !(p > 0)) return 0;
    if (p >= 1) return trials;
    if (p > 0.5) return trials - binomial(trials, 1.0 - p, rng);
    const double mean = trials * p;
    if (mean < 12.0) {
        // Inversion from x = 0.
        const double q = 1.0 - p;
        const double s = p / q;
        const double a = (trials + 1) * s;
        double r = std::exp(trials * std::log(q));
        double u = rng.uniform();
        std::uint32_t x = 0;
        while (u >= r && x < trials) {
            u -= r;
            ++x;
            r *= a / x - s;
        }
        return x;
    }
    // Many expected successes: the normal approximation is within the model's precision.
    const double sd = std::sqrt(mean * (1.0 - p));
    const double x = std::round(mean + sd * rng.normal());
    return static_cast<std::uint32_t>(std::clamp(x, 0.0, static_cast<double>(trials)));
}

void FrameCounter::prepare(const PixelMatrix& matrix, const std::vector<std::uint8_t>& config,
                           const std::uint16_t* dacs, int threshold) {
    if (valid_ && threshold == threshold_ && dacs[kDacThrn] == thrnDac_ && dacs[kDacPixel] == pixelDac_) return;
    mean_.resize(kPixels);
    halfInvVar_.resize(kPixels);
    for (int p = 0; p < kPixels; ++p) {
        const Trim trim = decodeTrim(trimField(config[2 * p], config[2 * p + 1], threshold));
        mean_[p] = static_cast<float>(matrix.trimmedBaseline(p, threshold, trim, dacs));
        const double s = matrix.noiseWidth(p);
        halfInvVar_[p] = static_cast<float>(1.0 / (2.0 * s * s));
    }
    valid_ = true;
    threshold_ = threshold;
    thrnDac_ = dacs[kDacThrn];
    pixelDac_ = dacs[kDacPixel];
}

void FrameCounter::countNoise(const PixelMatrix& matrix, const std::vector<std::uint8_t>& config,
                              const std::uint16_t* dacs, int threshold, double seconds, Rng& rng, std::uint32_t* out) {
    prepare(matrix, config, dacs, threshold);
    const double peak = matrix.settings().peakNoiseRate * std::max(seconds, 0.0);
    const std::uint32_t max = matrix.settings().counterMax;
    const float thr = static_cast<float>(dacs[threshold == 0 ? kDacThl : kDacThh]);
    // Beyond this exponent the expected count is below e^-30: not worth a draw.
    const float cutoff = peak > 0 ? static_cast<float>(std::log(peak) + 30.0) : -1.0f;
    for (int p = 0; p < kPixels; ++p) {
        std::uint32_t n = 0;
        const float d = thr - mean_[p];
        const float e = d * d * halfInvVar_[p];
        if ((config[2 * p] & kCountEnable) && e < cutoff) n = std::min(poisson(peak * std::exp(-e), rng), max);
        out[p] = n;
    }
    for (int p = 0; p < kPixels; ++p)
        if (matrix.inBadColumn(p)) out[p] = matrix.garbage(p);
}

void FrameCounter::countTestPulses(const PixelMatrix& matrix, const std::vector<std::uint8_t>& config,
                                   const std::uint16_t* dacs, int threshold, double heightVolts, double period,
                                   std::int32_t pulses, Rng& rng, std::uint32_t* out) {
    const std::uint32_t n = pulses > 0 ? static_cast<std::uint32_t>(pulses) : 0;
    countNoise(matrix, config, dacs, threshold, n * std::max(period, 0.0), rng, out);
    if (n == 0) return;
    const std::uint32_t max = matrix.settings().counterMax;
    const double thr = dacs[threshold == 0 ? kDacThl : kDacThh];
    const double heightMv = heightVolts * 1000.0;
    for (int p = 0; p < kPixels; ++p) {
        const std::uint8_t bits = config[2 * p];
        if (!(bits & kCountEnable) || (bits & kTestPulseOff) || matrix.inBadColumn(p)) continue;
        const double width = matrix.noiseWidth(p);
        const double amplitude = heightMv / matrix.gain(p, bits & kHighGain);
        const double below = (thr - mean_[p]) / width;               // discriminator low before the pulse
        const double lifted = (mean_[p] + amplitude - thr) / width;  // the pulse crosses the threshold
        double probability;
        if (below < -8.0 || lifted < -8.0)
            probability = 0;
        else if (below > 8.0 && lifted > 8.0)
            probability = 1;
        else
            probability = normalCdf(below) * normalCdf(lifted);
        const std::uint64_t total = static_cast<std::uint64_t>(out[p]) + binomial(n, probability, rng);
        out[p] = static_cast<std::uint32_t>(std::min<std::uint64_t>(total, max));
    }
}

}  // namespace sim::detector
