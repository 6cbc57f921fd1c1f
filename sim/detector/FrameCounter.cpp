#include "sim/detector/FrameCounter.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

// The per-pixel passes also get an AVX2 version where the loader can pick one at run time (x86-64 ELF); the
// baseline build stays portable. Both compute the same IEEE operations, so a seed gives the same frame on either.
// Sanitizer runtimes are not ready when the loader resolves the choice.
#if defined(__x86_64__) && defined(__ELF__) && defined(__GNUC__) && !defined(__SANITIZE_THREAD__) && \
    !defined(__SANITIZE_ADDRESS__)
#define FRAME_PASS __attribute__((target_clones("avx2", "default")))
#else
#define FRAME_PASS
#endif

namespace sim::detector {

namespace {

// The draws of a frame run 65,536 times, so the costly functions are tabulated or approximated once, the same way
// on every platform (a library's exp may differ in the last bit between systems; ours does not). The per-pixel
// passes work on eight pixels at a time in the compiler's vector types: the same arithmetic, lane by lane.

constexpr int kLanes = 8;
using FloatLanes = float __attribute__((vector_size(kLanes * sizeof(float))));
using IntLanes = std::int32_t __attribute__((vector_size(kLanes * sizeof(std::int32_t))));
// The double-precision Poisson search runs on four lanes, two groups of them side by side.
constexpr int kQuad = 4;
using DoubleLanes = double __attribute__((vector_size(kQuad * sizeof(double))));
using WideLanes = std::int64_t __attribute__((vector_size(kQuad * sizeof(std::int64_t))));
using QuadIntLanes = std::int32_t __attribute__((vector_size(kQuad * sizeof(std::int32_t))));

constexpr int kBlock = 64;  // pixels per block of the skipping tests; a multiple of kLanes
constexpr int kBlocks = kPixels / kBlock;

template <class Lanes>
void load(const void* from, Lanes& v) {
    std::memcpy(&v, from, sizeof v);
}
template <class Lanes>
void store(void* to, const Lanes& v) {
    std::memcpy(to, &v, sizeof v);
}
inline bool anyLane(const WideLanes& m) {
    return (m[0] | m[1] | m[2] | m[3]) != 0;
}

// e^x for x in (-1000, 0], relative error below 2e-7: 2^(x log2 e) split into an integer power and a polynomial.
// The floor is taken through a truncating conversion, 2^n through the bits of n + 2^52 + 1023, whose low mantissa
// bits hold n + 1023. (Lanes are passed by reference: by value their ABI would depend on the instruction set.)
inline void fastExp(const DoubleLanes& x, DoubleLanes& result) {
    const DoubleLanes t = x * 1.4426950408889634;
    const DoubleLanes v = t + 0.5;
    const DoubleLanes truncated = __builtin_convertvector(__builtin_convertvector(v, QuadIntLanes), DoubleLanes);
    const DoubleLanes n = truncated + __builtin_convertvector(truncated > v, DoubleLanes);  // -1 where above
    const DoubleLanes f = t - n;                                                            // [-0.5, 0.5]
    // 2^f: its Taylor polynomial of degree 6 (the next term is below 2e-7 here).
    const DoubleLanes p =
        1.0 + f * (0.6931471805599453 +
                   f * (0.2402265069591007 +
                        f * (0.05550410866482158 +
                             f * (0.009618129107628477 + f * (0.0013333558146428443 + f * 0.00015403530393381609)))));
    const DoubleLanes biased = n + 4503599627371519.0;  // 2^52 + 1023
    WideLanes bits;
    std::memcpy(&bits, &biased, sizeof bits);
    bits <<= 52;
    DoubleLanes scale;
    std::memcpy(&scale, &bits, sizeof scale);
    result = p * scale;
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

// e^x for float x <= 0, relative error about 3e-6, in lanes. Clamped at -80 so that neither it nor the products
// taken of it become subnormal numbers, whose arithmetic is a hundred times slower.
inline void expNegative(const FloatLanes& exponent, FloatLanes& result) {
    const FloatLanes x = exponent < -80.0f ? FloatLanes{} - 80.0f : exponent;
    const FloatLanes t = x * 1.44269504f;
    const IntLanes n = __builtin_convertvector(t - 0.5f, IntLanes);   // truncation: ceil(t - 0.5) for negative t
    const FloatLanes f = t - __builtin_convertvector(n, FloatLanes);  // (-0.5, 0.5]
    const FloatLanes p =
        1.0f +
        f * (0.693147181f + f * (0.240226507f + f * (0.0555041087f + f * (0.00961812911f + f * 0.00133335581f))));
    const IntLanes bits = (n + 127) << 23;
    FloatLanes scale;
    std::memcpy(&scale, &bits, sizeof scale);
    result = p * scale;
}

// The standard normal distribution function in lanes (Abramowitz and Stegun 7.1.26 for erf, error < 2e-7).
inline void normalCdf(const FloatLanes& x, FloatLanes& result) {
    const FloatLanes ten = FloatLanes{} + 10.0f;
    const FloatLanes a = (x < 0 ? (x < -10.0f ? ten : -x) : (x > 10.0f ? ten : x)) * 0.707106781f;
    const FloatLanes t = 1.0f / (1.0f + 0.3275911f * a);
    const FloatLanes poly =
        t * (0.254829592f + t * (-0.284496736f + t * (1.421413741f + t * (-1.453152027f + t * 1.061405429f))));
    FloatLanes exp;
    expNegative(-a * a, exp);
    const FloatLanes erfA = 1.0f - poly * exp;
    result = 0.5f + (x < 0 ? FloatLanes{} - 0.5f : FloatLanes{} + 0.5f) * erfA;
}

// Whether a Poisson draw of this mean takes a random number: nothing is drawn for a mean too small to matter.
inline bool drawsPoisson(double mean) {
    return mean >= 1e-7;
}

// Counts of Poisson means below 30 by inversion (exact where the finder's level of 10 decides), each from its
// uniform number: the smallest k whose cumulative probability reaches it, at most 200. The cumulative sums only
// grow, so a lane's count is the number of steps at which its number still lay above them, and the lanes of
// eight pixels step together until each has found its count.
FRAME_PASS void poissonCounts(const double* means, const double* uniforms, int n, std::uint32_t* counts) {
    for (int i = 0; i < n; i += 2 * kQuad) {
        DoubleLanes mean[2] = {}, u[2] = {};  // a missing lane: mean 0, number 0, count 0
        for (int l = 0; l < 2 * kQuad && i + l < n; ++l) {
            mean[l / kQuad][l % kQuad] = means[i + l];
            u[l / kQuad][l % kQuad] = uniforms[i + l];
        }
        DoubleLanes p[2], cumulative[2];
        WideLanes k[2] = {};
        for (int g = 0; g < 2; ++g) {
            fastExp(-mean[g], p[g]);
            cumulative[g] = p[g];
        }
        for (int step = 1; step <= 200; ++step) {
            const WideLanes below[2] = {u[0] > cumulative[0], u[1] > cumulative[1]};
            if (!anyLane(below[0] | below[1])) break;
            for (int g = 0; g < 2; ++g) {
                k[g] -= below[g];
                const DoubleLanes next = p[g] * (mean[g] / static_cast<double>(step));
                // A finished lane stops: no subnormal numbers from its further terms.
                WideLanes bits;
                std::memcpy(&bits, &next, sizeof bits);
                bits &= below[g];
                std::memcpy(&p[g], &bits, sizeof bits);
                cumulative[g] += p[g];
            }
        }
        for (int l = 0; l < 2 * kQuad && i + l < n; ++l)
            counts[i + l] = static_cast<std::uint32_t>(k[l / kQuad][l % kQuad]);
    }
}

inline std::uint32_t normalCount(double mean, double sd, Rng& rng) {
    const double k = mean + sd * fastNormal(rng) + 0.5;  // rounded by truncation below, as k > 0 there
    return k < 1.0 ? 0u : k >= 4294967295.0 ? 4294967295u : static_cast<std::uint32_t>(k);
}

// A Poisson count of a mean of 4 or more from one normal number, its skewness corrected (Cornish-Fisher; the
// distribution then differs from Poisson's by a total variation below 0.6 %, its variance by the rounding's 1/12):
// the illuminated frames' draw, where every pixel may hold such a mean and inversion would cost too much.
inline std::uint32_t skewedCount(double mean, Rng& rng) {
    const double z = fastNormal(rng), root = std::sqrt(mean);
    const double k = mean + root * z + (z * z - 1.0) / 6.0 + (z * z * z - 3.0 * z) / (24.0 * root) -
                     (2.0 * z * z * z - 5.0 * z) / (36.0 * root) + 0.5;
    return k < 1.0 ? 0u : k >= 4294967295.0 ? 4294967295u : static_cast<std::uint32_t>(k);
}

// The expected noise counts of the pixels of one block.
FRAME_PASS void expectedNoise(const float* mean, const float* halfInvVar, const float* counting, float thr, float peak,
                              float* expected) {
    for (int j = 0; j < kBlock; j += kLanes) {
        FloatLanes m, h, c, exp;
        load(mean + j, m);
        load(halfInvVar + j, h);
        load(counting + j, c);
        const FloatLanes d = thr - m;
        const FloatLanes e = d * d * h;
        expNegative(-e, exp);
        const FloatLanes rate = c * peak * exp;
        store(expected + j, e > 70.0f ? FloatLanes{} : rate);
    }
}

// The pulse probabilities of the pixels of one block: low before the pulse, and lifted above the threshold by it.
FRAME_PASS void pulseProbabilities(const float* mean, const float* invWidth, const float* invGain, const float* pulsed,
                                   float thr, float heightMv, float* probability) {
    for (int j = 0; j < kBlock; j += kLanes) {
        FloatLanes m, w, g, pulses, low, crossed;
        load(mean + j, m);
        load(invWidth + j, w);
        load(invGain + j, g);
        load(pulsed + j, pulses);
        const FloatLanes below = (thr - m) * w;
        const FloatLanes lifted = (m + heightMv * g - thr) * w;
        normalCdf(below, low);
        normalCdf(lifted, crossed);
        store(probability + j, pulses * low * crossed);
    }
}

// The expected photon counts of the pixels of one block, added to expected: the photons of the exposure that find
// the discriminator low and lift the signal above the threshold, as a pulse of heightMv does.
FRAME_PASS void expectedPhotons(const float* mean, const float* invWidth, const float* invGain, const float* counting,
                                const float* rate, float seconds, float thr, float heightMv, float* expected) {
    for (int j = 0; j < kBlock; j += kLanes) {
        FloatLanes m, w, g, c, r, e, low, crossed;
        load(mean + j, m);
        load(invWidth + j, w);
        load(invGain + j, g);
        load(counting + j, c);
        load(rate + j, r);
        load(expected + j, e);
        const FloatLanes below = (thr - m) * w;
        const FloatLanes lifted = (m + heightMv * g - thr) * w;
        normalCdf(below, low);
        normalCdf(lifted, crossed);
        // Photon means below 1e-12 are none: no subnormal numbers from the far tails of a spot.
        const FloatLanes photons = c * (r * seconds);
        store(expected + j, e + (photons < 1e-12f ? FloatLanes{} : photons) * (low * crossed));
    }
}

// The same where every photon finds the discriminator low and crosses the threshold (both probabilities are 1 in
// float, as the pass above would find them): rate x seconds of the counting pixels.
FRAME_PASS void expectedCertainPhotons(const float* counting, const float* rate, float seconds, float* expected) {
    for (int j = 0; j < kBlock; j += kLanes) {
        FloatLanes c, r, e;
        load(counting + j, c);
        load(rate + j, r);
        load(expected + j, e);
        const FloatLanes photons = c * (r * seconds);
        store(expected + j, e + (photons < 1e-12f ? FloatLanes{} : photons));
    }
}

}  // namespace

void FrameCounter::setIllumination(const Illumination& light) {
    photonRate_ = photonRates(light);
    photonEnergy_ = light.energy;
    blockPhotonMax_.assign(kBlocks, 0.0f);
    for (int b = 0; b < kBlocks; ++b)
        blockPhotonMax_[b] =
            *std::max_element(photonRate_.begin() + b * kBlock, photonRate_.begin() + (b + 1) * kBlock);
    lit_ = *std::max_element(blockPhotonMax_.begin(), blockPhotonMax_.end()) > 0.0f;
}

void FrameCounter::prepare(const PixelMatrix& matrix, const std::vector<std::uint8_t>& config,
                           const std::uint16_t* dacs, int threshold) {
    if (valid_ && threshold == threshold_ && dacs[kDacThrn] == thrnDac_ && dacs[kDacPixel] == pixelDac_) return;
    mean_.resize(kPixels);
    halfInvVar_.resize(kPixels);
    invWidth_.resize(kPixels);
    invGain_.resize(kPixels);
    counting_.resize(kPixels);
    pulsed_.resize(kPixels);
    scratch_.resize(kPixels);
    lists_.resize(5 * static_cast<std::size_t>(kPixels));
    for (int p = 0; p < kPixels; ++p) {
        const std::uint8_t bits = config[2 * p];
        const Trim trim = decodeTrim(trimField(bits, config[2 * p + 1], threshold));
        mean_[p] = static_cast<float>(matrix.trimmedBaseline(p, threshold, trim, dacs));
        const double s = matrix.noiseWidth(p);
        halfInvVar_[p] = static_cast<float>(1.0 / (2.0 * s * s));
        invWidth_[p] = static_cast<float>(1.0 / s);
        invGain_[p] = static_cast<float>(1.0 / matrix.gain(p, bits & kHighGain));
        counting_[p] = static_cast<float>(bits & kCountEnable);
        pulsed_[p] = static_cast<float>((bits & (kCountEnable | kTestPulseOff)) == kCountEnable);
    }
    blockMinMean_.resize(kBlocks);
    blockMaxMean_.resize(kBlocks);
    blockMinHalfInvVar_.resize(kBlocks);
    blockPulsed_.resize(kBlocks);
    blockMaxWidth_.resize(kBlocks);
    blockMaxInvGain_.resize(kBlocks);
    blockMinInvGain_.resize(kBlocks);
    for (int b = 0; b < kBlocks; ++b) {
        const int first = b * kBlock;
        const auto means = std::minmax_element(mean_.begin() + first, mean_.begin() + first + kBlock);
        blockMinMean_[b] = *means.first;
        blockMaxMean_[b] = *means.second;
        blockMinHalfInvVar_[b] = *std::min_element(halfInvVar_.begin() + first, halfInvVar_.begin() + first + kBlock);
        blockPulsed_[b] =
            std::any_of(pulsed_.begin() + first, pulsed_.begin() + first + kBlock, [](float v) { return v != 0.0f; });
        blockMaxWidth_[b] = 1.0f / *std::min_element(invWidth_.begin() + first, invWidth_.begin() + first + kBlock);
        const auto gains = std::minmax_element(invGain_.begin() + first, invGain_.begin() + first + kBlock);
        blockMinInvGain_[b] = *gains.first;
        blockMaxInvGain_[b] = *gains.second;
    }
    valid_ = true;
    threshold_ = threshold;
    thrnDac_ = dacs[kDacThrn];
    pixelDac_ = dacs[kDacPixel];
}

void FrameCounter::countPoisson(int n) {
    poissonCounts(poissonMeans_.data(), poissonUniforms_.data(), n, poissonCounts_.data());
}

// Both kinds of frame draw in steps: straight-line arithmetic over the blocks near the threshold computes every
// pixel's expected count (or pulse probability) and sorts the pixels into lists by the kind of draw they need;
// then the lists draw their random numbers in index order, one list after the other; then the Poisson counts are
// found, eight at a time, from the numbers drawn.

void FrameCounter::countNoise(const PixelMatrix& matrix, const std::vector<std::uint8_t>& config,
                              const std::uint16_t* dacs, int threshold, double seconds, Rng& rng, std::uint32_t* out,
                              bool illuminated) {
    prepare(matrix, config, dacs, threshold);
    const float peak = static_cast<float>(matrix.settings().peakNoiseRate * std::max(seconds, 0.0));
    const bool photons = illuminated && lit_ && seconds > 0.0;
    const float exposure = static_cast<float>(seconds);
    const float heightMv = static_cast<float>(photonEnergy_ * matrix.settings().gainMean);
    // Where a count is drawn from a normal number rather than by inversion.
    const float manyFrom = photons ? 4.0f : 30.0f;
    const std::uint32_t max = matrix.settings().counterMax;
    const float thr = static_cast<float>(dacs[threshold == 0 ? kDacThl : kDacThh]);
    std::fill_n(out, kPixels, 0u);

    // A block whose pixels all lie so far from the threshold that peak x e^-e stays below the smallest mean that
    // is drawn (1e-7, with a margin for the float arithmetic and the approximated exp) draws nothing and counts 0.
    // Beyond e = 70 the expected count is 0 whatever the peak.
    const double skipAbove = !(peak > 0.0f) ? -1.0 : std::min(71.0, std::log(static_cast<double>(peak)) + 17.2);
    float* expected = scratch_.data();
    int* few = lists_.data();
    int* many = lists_.data() + kPixels;
    int nFew = 0, nMany = 0;
    for (int b = 0; b < kBlocks; ++b) {
        const double below = static_cast<double>(blockMinMean_[b]) - thr;
        const double above = thr - static_cast<double>(blockMaxMean_[b]);
        const double distance = std::max({below, above, 0.0});
        const bool noise = distance * distance * blockMinHalfInvVar_[b] <= skipAbove;
        // Photons count between ten noise widths below the lowest mean (the discriminator stays high) and ten
        // above the highest photon edge.
        const float margin = 10.0f * blockMaxWidth_[b];
        const bool lit = photons && blockPhotonMax_[b] > 0.0f && thr >= blockMinMean_[b] - margin &&
                         thr <= blockMaxMean_[b] + heightMv * blockMaxInvGain_[b] + margin;
        if (!noise && !lit) continue;
        const int first = b * kBlock;
        if (noise)
            expectedNoise(mean_.data() + first, halfInvVar_.data() + first, counting_.data() + first, thr, peak,
                          expected + first);
        else
            std::fill_n(expected + first, kBlock, 0.0f);
        // Eight noise widths above every noise mean and below every photon edge, each photon counts.
        const float sure = 8.0f * blockMaxWidth_[b];
        if (lit && thr - blockMaxMean_[b] >= sure && blockMinMean_[b] + heightMv * blockMinInvGain_[b] - thr >= sure)
            expectedCertainPhotons(counting_.data() + first, photonRate_.data() + first, exposure, expected + first);
        else if (lit)
            expectedPhotons(mean_.data() + first, invWidth_.data() + first, invGain_.data() + first,
                            counting_.data() + first, photonRate_.data() + first, exposure, thr, heightMv,
                            expected + first);
        for (int p = first; p < first + kBlock; ++p) {
            const float mean = expected[p];
            few[nFew] = p;
            many[nMany] = p;
            nFew += (mean >= 1e-7f) & (mean < manyFrom);
            nMany += mean >= manyFrom;
        }
    }

    poissonMeans_.resize(kPixels);
    poissonUniforms_.resize(kPixels);
    poissonCounts_.resize(kPixels);
    int draws = 0;
    for (int i = 0; i < nFew; ++i) {
        const double mean = expected[few[i]];
        if (!drawsPoisson(mean)) continue;
        few[draws] = few[i];
        poissonMeans_[draws] = mean;
        poissonUniforms_[draws++] = rng.uniform();
    }
    for (int i = 0; i < nMany; ++i) {
        const double mean = expected[many[i]];
        out[many[i]] = std::min(photons ? skewedCount(mean, rng) : normalCount(mean, std::sqrt(mean), rng), max);
    }
    countPoisson(draws);
    for (int i = 0; i < draws; ++i) out[few[i]] = std::min(poissonCounts_[i], max);
    for (int p : matrix.badPixels()) out[p] = matrix.garbage(p);
}

void FrameCounter::countTestPulses(const PixelMatrix& matrix, const std::vector<std::uint8_t>& config,
                                   const std::uint16_t* dacs, int threshold, double heightVolts, double period,
                                   std::int32_t pulses, Rng& rng, std::uint32_t* out, bool illuminated) {
    const std::uint32_t n = pulses > 0 ? static_cast<std::uint32_t>(pulses) : 0;
    countNoise(matrix, config, dacs, threshold, n * std::max(period, 0.0), rng, out, illuminated);
    if (n == 0) return;
    const std::uint32_t max = matrix.settings().counterMax;
    const float thr = static_cast<float>(dacs[threshold == 0 ? kDacThl : kDacThh]);
    const float heightMv = static_cast<float>(heightVolts * 1000.0);
    const float trials = static_cast<float>(n);
    float* probability = scratch_.data();
    // Lists by draw: 1 few counted (Poisson), 2 normal, 3 few missed (Poisson), 4 all counted; none for the rest.
    int* lists[5] = {};
    int sizes[5] = {};
    for (int k = 1; k < 5; ++k) lists[k] = lists_.data() + (k - 1) * kPixels;
    for (int b = 0; b < kBlocks; ++b) {
        if (!blockPulsed_[b]) continue;  // no pulsed pixel: every probability is 0
        const int first = b * kBlock;
        pulseProbabilities(mean_.data() + first, invWidth_.data() + first, invGain_.data() + first,
                           pulsed_.data() + first, thr, heightMv, probability + first);
        // Every list gets the pixel and only its own list keeps it: no size waits for the store before it.
        int s1 = sizes[1], s2 = sizes[2], s3 = sizes[3], s4 = sizes[4];
        for (int p = first; p < first + kBlock; ++p) {
            const float counted = trials * probability[p], missed = trials - counted;
            const int a = counted >= 1e-7f, b2 = counted >= 12.0f, c = missed < 12.0f, d = missed < 1e-7f;
            const int kind = a * (1 + b2 * (1 + c * (1 + d)));
            lists[1][s1] = p;
            lists[2][s2] = p;
            lists[3][s3] = p;
            lists[4][s4] = p;
            s1 += kind == 1;
            s2 += kind == 2;
            s3 += kind == 3;
            s4 += kind == 4;
        }
        sizes[1] = s1;
        sizes[2] = s2;
        sizes[3] = s3;
        sizes[4] = s4;
    }
    auto add = [&](int p, std::uint32_t pulsesCounted) {
        const std::uint64_t total = static_cast<std::uint64_t>(out[p]) + pulsesCounted;
        out[p] = static_cast<std::uint32_t>(std::min<std::uint64_t>(total, max));
    };

    // The random numbers in the order of the lists: the few counted, the normal ones, the few missed.
    poissonMeans_.resize(kPixels);
    poissonUniforms_.resize(kPixels);
    poissonCounts_.resize(kPixels);
    auto collect = [&](const int* list, int size, bool missedPulses, int& draws) {
        for (int i = 0; i < size; ++i) {
            const int p = list[i];
            const double q = probability[p];
            const double mean = missedPulses ? n * (1.0 - q) : n * q;
            if (!drawsPoisson(mean)) {
                add(p, missedPulses ? n : 0);
                continue;
            }
            lists[missedPulses ? 3 : 1][draws] = p;
            poissonMeans_[static_cast<std::size_t>(draws)] = mean;
            poissonUniforms_[static_cast<std::size_t>(draws++)] = rng.uniform();
        }
    };
    int drawsCounted = 0;
    collect(lists[1], sizes[1], false, drawsCounted);
    for (int i = 0; i < sizes[2]; ++i) {
        const int p = lists[2][i];
        const double q = probability[p];
        const double mean = n * q;
        add(p, std::min(normalCount(mean, std::sqrt(mean * (1.0 - q)), rng), n));
    }
    countPoisson(drawsCounted);
    for (int i = 0; i < drawsCounted; ++i) add(lists[1][i], std::min(poissonCounts_[i], n));
    int drawsMissed = 0;
    collect(lists[3], sizes[3], true, drawsMissed);
    countPoisson(drawsMissed);
    for (int i = 0; i < drawsMissed; ++i) add(lists[3][i], n - std::min(poissonCounts_[i], n));
    for (int i = 0; i < sizes[4]; ++i) add(lists[4][i], n);
    for (int p : matrix.badPixels()) out[p] = matrix.garbage(p);
}

}  // namespace sim::detector
