#include "sim/detector/FrameCounter.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

namespace sim::detector {

namespace {

// The draws of a frame run 65,536 times, so the costly functions are tabulated or approximated once, the same way
// on every platform (a library's exp may differ in the last bit between systems; ours does not).

// e^x for x <= 0, relative error below 2e-7: 2^(x log2 e) split into an integer power and a polynomial.
double fastExp(double x) {
    if (x < -700.0) return 0.0;               // keeps 2^n a normal number
    const double t = x * 1.4426950408889634;  // log2 e
    const double n = std::floor(t + 0.5);
    const double f = t - n;  // [-0.5, 0.5]
    // 2^f: its Taylor polynomial of degree 6 (the next term is below 2e-7 here).
    const double p =
        1.0 + f * (0.6931471805599453 +
                   f * (0.2402265069591007 +
                        f * (0.05550410866482158 +
                             f * (0.009618129107628477 + f * (0.0013333558146428443 + f * 0.00015403530393381609)))));
    // 2^n built from its bits (no library call on the hot path); n >= -1010 here.
    const auto bits = static_cast<std::uint64_t>(static_cast<std::int64_t>(n) + 1023) << 52;
    double scale;
    std::memcpy(&scale, &bits, sizeof scale);
    return p * scale;
}

constexpr int kTableBits = 12;
constexpr int kTableSize = 1 << kTableBits;

double normalCdfExact(double x) {
    return 0.5 * std::erfc(-x * 0.70710678118654752440);
}

// Quantiles of the standard normal at the centres of 4,096 equal slices, found by bisection.
const std::vector<double>& normalQuantiles() {
    static const std::vector<double> table = [] {
        std::vector<double> t(kTableSize + 1);
        for (int i = 0; i <= kTableSize; ++i) {
            const double target = (std::min(i, kTableSize - 1) + 0.5) / kTableSize;
            double lo = -9, hi = 9;
            for (int k = 0; k < 80; ++k) {
                const double mid = 0.5 * (lo + hi);
                (normalCdfExact(mid) < target ? lo : hi) = mid;
            }
            t[i] = 0.5 * (lo + hi);
        }
        return t;
    }();
    return table;
}

// A standard normal value from one draw: a slice by the top bits, linear within it by the next ones.
double fastNormal(Rng& rng) {
    const auto& q = normalQuantiles();
    const std::uint64_t bits = rng.next();
    const auto i = static_cast<std::size_t>(bits >> (64 - kTableBits));
    const double frac = static_cast<double>((bits >> 20) & ((1u << 24) - 1)) * 0x1.0p-24;
    return q[i] + (q[i + 1] - q[i]) * frac;
}

// e^x for float x <= 0, relative error about 3e-6: branch-free, so the per-pixel passes that use it compile to
// straight-line code. Clamped at -80 so that neither it nor the products taken of it become subnormal numbers,
// whose arithmetic is a hundred times slower.
inline float expNegative(float x) {
    x = x < -80.0f ? -80.0f : x;
    const float t = x * 1.44269504f;
    const int n = static_cast<int>(t - 0.5f);   // truncation: ceil(t - 0.5) for negative values
    const float f = t - static_cast<float>(n);  // (-0.5, 0.5]
    const float p = 1.0f + f * (0.693147181f +
                                f * (0.240226507f + f * (0.0555041087f + f * (0.00961812911f + f * 0.00133335581f))));
    const std::uint32_t bits = static_cast<std::uint32_t>(n + 127) << 23;
    float scale;
    std::memcpy(&scale, &bits, sizeof scale);
    return p * scale;
}

// The standard normal distribution function, branch-free (Abramowitz and Stegun 7.1.26 for erf, error < 2e-7).
inline float normalCdf(float x) {
    const float a = (x < 0 ? (x < -10.0f ? 10.0f : -x) : (x > 10.0f ? 10.0f : x)) * 0.707106781f;
    const float t = 1.0f / (1.0f + 0.3275911f * a);
    const float poly =
        t * (0.254829592f + t * (-0.284496736f + t * (1.421413741f + t * (-1.453152027f + t * 1.061405429f))));
    const float erfA = 1.0f - poly * expNegative(-a * a);
    return 0.5f + (x < 0 ? -0.5f : 0.5f) * erfA;
}

// Counts of a Poisson mean below 30 by inversion (exact where the finder's level of 10 decides); nothing is
// drawn for a mean too small to matter.
inline std::uint32_t poissonSmall(double mean, Rng& rng) {
    if (mean < 1e-7) return 0;
    double p = fastExp(-mean);
    double cumulative = p;
    const double u = rng.uniform();
    std::uint32_t k = 0;
    while (u > cumulative && k < 200) {
        ++k;
        p *= mean / k;
        cumulative += p;
    }
    return k;
}

inline std::uint32_t normalCount(double mean, double sd, Rng& rng) {
    const double k = mean + sd * fastNormal(rng) + 0.5;  // rounded by truncation below, as k > 0 there
    return k < 1.0 ? 0u : k >= 4294967295.0 ? 4294967295u : static_cast<std::uint32_t>(k);
}

}  // namespace

void FrameCounter::prepare(const PixelMatrix& matrix, const std::vector<std::uint8_t>& config,
                           const std::uint16_t* dacs, int threshold) {
    if (valid_ && threshold == threshold_ && dacs[kDacThrn] == thrnDac_ && dacs[kDacPixel] == pixelDac_) return;
    mean_.resize(kPixels);
    halfInvVar_.resize(kPixels);
    invWidth_.resize(kPixels);
    invGain_.resize(kPixels);
    scratch_.resize(kPixels);
    lists_.resize(5 * static_cast<std::size_t>(kPixels));
    for (int p = 0; p < kPixels; ++p) {
        const Trim trim = decodeTrim(trimField(config[2 * p], config[2 * p + 1], threshold));
        mean_[p] = static_cast<float>(matrix.trimmedBaseline(p, threshold, trim, dacs));
        const double s = matrix.noiseWidth(p);
        halfInvVar_[p] = static_cast<float>(1.0 / (2.0 * s * s));
        invWidth_[p] = static_cast<float>(1.0 / s);
        invGain_[p] = static_cast<float>(1.0 / matrix.gain(p, config[2 * p] & kHighGain));
    }
    valid_ = true;
    threshold_ = threshold;
    thrnDac_ = dacs[kDacThrn];
    pixelDac_ = dacs[kDacPixel];
}

// Both kinds of frame draw in two steps: a pass of straight-line arithmetic that computes every pixel's expected
// count (or pulse probability) and sorts the pixels, without branching, into lists by the kind of draw they need;
// then one loop per list. Pixels in random order would otherwise keep the processor guessing which draw comes next.

void FrameCounter::countNoise(const PixelMatrix& matrix, const std::vector<std::uint8_t>& config,
                              const std::uint16_t* dacs, int threshold, double seconds, Rng& rng, std::uint32_t* out) {
    prepare(matrix, config, dacs, threshold);
    const float peak = static_cast<float>(matrix.settings().peakNoiseRate * std::max(seconds, 0.0));
    const std::uint32_t max = matrix.settings().counterMax;
    const float thr = static_cast<float>(dacs[threshold == 0 ? kDacThl : kDacThh]);
    float* expected = scratch_.data();
    for (int p = 0; p < kPixels; ++p) {
        const float d = thr - mean_[p];
        const float e = d * d * halfInvVar_[p];
        const float counting = static_cast<float>(config[2 * p] & kCountEnable);
        expected[p] = e > 70.0f ? 0.0f : counting * peak * expNegative(-e);
    }
    int* few = lists_.data();
    int* many = lists_.data() + kPixels;
    int nFew = 0, nMany = 0;
    for (int p = 0; p < kPixels; ++p) {
        const float mean = expected[p];
        few[nFew] = p;
        many[nMany] = p;
        nFew += (mean >= 1e-7f) & (mean < 30.0f);
        nMany += mean >= 30.0f;
    }
    std::fill_n(out, kPixels, 0u);
    for (int i = 0; i < nFew; ++i) out[few[i]] = std::min(poissonSmall(expected[few[i]], rng), max);
    for (int i = 0; i < nMany; ++i) {
        const double mean = expected[many[i]];
        out[many[i]] = std::min(normalCount(mean, std::sqrt(mean), rng), max);
    }
    for (int p : matrix.badPixels()) out[p] = matrix.garbage(p);
}

void FrameCounter::countTestPulses(const PixelMatrix& matrix, const std::vector<std::uint8_t>& config,
                                   const std::uint16_t* dacs, int threshold, double heightVolts, double period,
                                   std::int32_t pulses, Rng& rng, std::uint32_t* out) {
    const std::uint32_t n = pulses > 0 ? static_cast<std::uint32_t>(pulses) : 0;
    countNoise(matrix, config, dacs, threshold, n * std::max(period, 0.0), rng, out);
    if (n == 0) return;
    const std::uint32_t max = matrix.settings().counterMax;
    const float thr = static_cast<float>(dacs[threshold == 0 ? kDacThl : kDacThh]);
    const float heightMv = static_cast<float>(heightVolts * 1000.0);
    const float trials = static_cast<float>(n);
    float* probability = scratch_.data();
    // Lists by draw: 0 none, 1 few counted (Poisson), 2 normal, 3 few missed (Poisson), 4 all counted.
    int* lists[5];
    int sizes[5] = {};
    for (int k = 0; k < 5; ++k) lists[k] = lists_.data() + k * kPixels;
    for (int p = 0; p < kPixels; ++p) {
        const std::uint8_t bits = config[2 * p];
        const float pulsed = static_cast<float>((bits & (kCountEnable | kTestPulseOff)) == kCountEnable);
        const float below = (thr - mean_[p]) * invWidth_[p];                            // low before the pulse
        const float lifted = (mean_[p] + heightMv * invGain_[p] - thr) * invWidth_[p];  // the pulse crosses
        probability[p] = pulsed * normalCdf(below) * normalCdf(lifted);
    }
    for (int p = 0; p < kPixels; ++p) {
        const float counted = trials * probability[p], missed = trials - counted;
        const int a = counted >= 1e-7f, b = counted >= 12.0f, c = missed < 12.0f, d = missed < 1e-7f;
        const int kind = a * (1 + b * (1 + c * (1 + d)));
        lists[kind][sizes[kind]++] = p;
    }
    auto add = [&](int p, std::uint32_t pulsesCounted) {
        const std::uint64_t total = static_cast<std::uint64_t>(out[p]) + pulsesCounted;
        out[p] = static_cast<std::uint32_t>(std::min<std::uint64_t>(total, max));
    };
    for (int i = 0; i < sizes[1]; ++i) {
        const int p = lists[1][i];
        add(p, std::min(poissonSmall(n * static_cast<double>(probability[p]), rng), n));
    }
    for (int i = 0; i < sizes[2]; ++i) {
        const int p = lists[2][i];
        const double q = probability[p];
        const double mean = n * q;
        add(p, std::min(normalCount(mean, std::sqrt(mean * (1.0 - q)), rng), n));
    }
    for (int i = 0; i < sizes[3]; ++i) {
        const int p = lists[3][i];
        add(p, n - std::min(poissonSmall(n * (1.0 - static_cast<double>(probability[p])), rng), n));
    }
    for (int i = 0; i < sizes[4]; ++i) add(lists[4][i], n);
    for (int p : matrix.badPixels()) out[p] = matrix.garbage(p);
}

}  // namespace sim::detector
