/*
 * Draws every pixel's properties once in the constructor from settings.seed. Each quantity comes
 * from its own hash stream keyed by pixel index, so a pixel's values depend neither on draw order
 * nor on the other settings. After the Gaussian draws, the constructor marks the broken rows of
 * bad columns and their garbage readings. It then calls markDefects, which chooses dead, hot,
 * noisy and cluster pixels and scales widths and shifts baselines in place, so it must run after
 * the draws and after badRow_. edge combines baseline, trim and the exposure's distance in noise
 * widths into a pixel's edge.
 */
#include "sim/detector/PixelMatrix.h"

#include <cmath>
#include <limits>

#include "sim/detector/Random.h"

namespace sim::detector {

namespace {

// Streams of the per-pixel draws: each quantity has its own, so changing one setting leaves the others alone.
enum Stream : std::uint64_t { kThlBaseline = 1, kThhBaseline, kNoiseWidth, kThrn, kAdjust, kGain };
// The defects' choices, one uniform draw per pixel each, apart from the streams above.
enum DefectStream : std::uint64_t { kDeadChoice = 0xDEAD, kHotChoice = 0x407, kNoisyChoice = 0x2015E };

// A pixel is chosen when its uniform draw falls below fraction, so about fraction x 65,536 pixels
// are picked. Raising the fraction keeps every pixel chosen before, and 0 skips the hash entirely.
bool chosen(std::uint64_t seed, DefectStream stream, int pixel, double fraction) {
    return fraction > 0 && unitOf(hashOf(seed, stream, static_cast<std::uint64_t>(pixel))) < fraction;
}

// A standard normal value for (seed, stream, pixel), cut at +-limit by drawing again.
double normalDraw(std::uint64_t seed, Stream stream, int pixel, double limit) {
    // Box-Muller with the two uniforms from stream words stream*2 and stream*2+1, so streams 1 to
    // 6 use twelve distinct words. A draw outside ±limit is redrawn with attempt in the low 16
    // bits of the key; at limit 3 about 0.27 % of first draws are redrawn.
    for (std::uint64_t attempt = 0;; ++attempt) {
        const std::uint64_t key = (static_cast<std::uint64_t>(pixel) << 16) | attempt;
        // 1 - unit lies in (0, 1], so the log below stays finite.
        const double u = 1.0 - unitOf(hashOf(seed, stream * 2, key));
        const double v = unitOf(hashOf(seed, stream * 2 + 1, key));
        const double z = std::sqrt(-2.0 * std::log(u)) * std::cos(6.283185307179586 * v);
        if (std::fabs(z) <= limit) return z;
    }
}

}  // namespace

PixelMatrix::PixelMatrix(const ModelSettings& settings) : settings_(settings) {
    const std::uint64_t seed = settings.seed;
    for (auto& b : baseline_) b.resize(kPixels);
    noiseWidth_.resize(kPixels);
    thrnFactor_.resize(kPixels);
    adjustFactor_.resize(kPixels);
    gainFactor_.resize(kPixels);
    badRow_.assign(kPixels, 0);
    for (int p = 0; p < kPixels; ++p) {
        // Gaussian cut at ±3 spreads: the default THL 7.8 ± 2.5 puts every raw baseline in [0.3,
        // 15.3].
        baseline_[0][p] =
            static_cast<float>(settings.thl.mean + settings.thl.spread * normalDraw(seed, kThlBaseline, p, 3.0));
        baseline_[1][p] =
            static_cast<float>(settings.thh.mean + settings.thh.spread * normalDraw(seed, kThhBaseline, p, 3.0));
        // Widths and factors stay positive whatever the spreads.
        noiseWidth_[p] = static_cast<float>(
            std::max(settings.noiseWidthMean * 0.2,
                     settings.noiseWidthMean + settings.noiseWidthSpread * normalDraw(seed, kNoiseWidth, p, 3.0)));
        // The factors scale the nominal THRN lift, adjustment step and gain. The 0.1 floor matters
        // only when a spread exceeds 0.3: for example, trimNonUniformity 0.4 at z = -3 would give
        // 1 - 1.2.
        thrnFactor_[p] =
            static_cast<float>(std::max(0.1, 1.0 + settings.trimNonUniformity * normalDraw(seed, kThrn, p, 3.0)));
        adjustFactor_[p] =
            static_cast<float>(std::max(0.1, 1.0 + settings.trimNonUniformity * normalDraw(seed, kAdjust, p, 3.0)));
        gainFactor_[p] = static_cast<float>(std::max(0.1, 1.0 + settings.gainSpread * normalDraw(seed, kGain, p, 3.0)));
    }
    // Columns outside 0 to 255 are skipped and row ranges are clipped to the matrix, so an entry
    // with firstRow > lastRow marks nothing and overlapping entries just mark the same pixels
    // again.
    for (const BadColumn& bad : settings.badColumns) {
        if (bad.column < 0 || bad.column >= kColumns) continue;
        for (int r = std::max(bad.firstRow, 0); r <= std::min(bad.lastRow, kRows - 1); ++r)
            badRow_[r * kColumns + bad.column] = 1;
    }
    // p ascends, so badPixels_ comes out in index order. Garbage values are the hash's low 12 bits
    // plus one, which puts them in 1 to 4096.
    garbage_.assign(kPixels, 0);
    for (int p = 0; p < kPixels; ++p) {
        if (!badRow_[p]) continue;
        badPixels_.push_back(p);
        // A stuck readout pattern: never zero, varies along the column.
        garbage_[p] = 1u + static_cast<std::uint32_t>(hashOf(seed, 0xBAD, static_cast<std::uint64_t>(p)) & 0xFFFu);
    }
    // Must follow badRow_, because markDefects leaves bad-column pixels without defects.
    markDefects();
}

void PixelMatrix::markDefects() {
    const ModelSettings& s = settings_;
    const BadCluster& cluster = s.badCluster;
    defects_.assign(kPixels, 0);
    for (int p = 0; p < kPixels; ++p) {
        if (badRow_[p]) continue;  // a broken readout hides whatever the pixel does
        std::uint8_t d = 0;
        // Dead wins over hot: a pixel chosen by both streams is only dead. The noisy and cluster
        // flags can come on top of either.
        if (chosen(s.seed, kDeadChoice, p, s.deadFraction)) {
            d |= kDead;
        } else if (chosen(s.seed, kHotChoice, p, s.hotFraction)) {
            d |= kHot;
        }
        if (chosen(s.seed, kNoisyChoice, p, s.noisyFraction)) {
            d |= kNoisy;
            noiseWidth_[p] = static_cast<float>(noiseWidth_[p] * s.noisyFactor);
        }
        // Euclidean distance in pixel units. Radius 4 around row 180, column 90 covers 49 pixels,
        // radius 0 only the centre, and -1 none.
        const int dr = p / kColumns - cluster.row, dc = p % kColumns - cluster.column;
        if (cluster.radius >= 0 && dr * dr + dc * dc <= cluster.radius * cluster.radius) {
            d |= kInBadCluster;
            // The offset goes into both thresholds' baselines, so THL and THH edges both rise.
            for (auto& b : baseline_) b[p] = static_cast<float>(b[p] + cluster.offset);
        }
        defects_[p] = d;
        if (d & kDead) deadPixels_.push_back(p);
        if (d & kHot) hotPixels_.push_back(p);
    }
}

// Plain mean over all 65,536 pixels, bad-column and defective ones included.
double PixelMatrix::meanGain(bool highGain) const {
    double sum = 0;
    for (int p = 0; p < kPixels; ++p) sum += gain(p, highGain);
    return sum / kPixels;
}

// dacs is indexed by DAC number up to kDacPixel, so it needs at least 15 entries. Example:
// baseline 8, THRN on at DAC 13 = 40 with factor 1 lifts by 0.25 x 40 = 10; adjustment 8 at DAC 14
// = 20 lowers by 8 x 0.5 = 4; result 14.
double PixelMatrix::trimmedBaseline(int pixel, int threshold, Trim trim, const std::uint16_t* dacs) const {
    double b = baseline(pixel, threshold);
    if (trim.thrnOn) b += thrnLift(pixel, dacs[kDacThrn]);
    return b - trim.adjustment * adjustStep(pixel, dacs[kDacPixel]);
}

// Solves peak x exp(-z²/2) = level for z. Defaults give 1e6 /s x 0.5 s = 5e5 against level 10, so
// z = sqrt(2 ln 5e4) ≈ 4.65. The 1e-300 floor keeps a level of 0 from dividing by zero, and the
// negated comparison also returns -1 for a NaN peak.
double PixelMatrix::edgeDistance(Exposure exposure) const {
    const double peak = settings_.peakNoiseRate * exposure.seconds;
    const double level = std::max<double>(exposure.level, 1e-300);
    if (!(peak > level)) return -1.0;
    return std::sqrt(2.0 * std::log(peak / level));
}

// Otherwise the edge is the trimmed baseline plus z noise widths. Example: baseline 7.8, width
// 0.8, no trim, default exposure gives 7.8 + 4.65 x 0.8 ≈ 11.5.
double PixelMatrix::edge(int pixel, int threshold, Trim trim, const std::uint16_t* dacs, Exposure exposure) const {
    // A hot pixel counts the same at every threshold: above the level everywhere or nowhere.
    if (hot(pixel) && settings_.hotRate * exposure.seconds > exposure.level)
        return std::numeric_limits<double>::infinity();
    const double z = edgeDistance(exposure);
    if (z < 0 || dead(pixel) || hot(pixel)) return std::numeric_limits<double>::quiet_NaN();
    return trimmedBaseline(pixel, threshold, trim, dacs) + z * noiseWidth(pixel);
}

}  // namespace sim::detector
