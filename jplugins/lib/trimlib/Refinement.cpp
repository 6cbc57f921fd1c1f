// The refinement after the final sweep: the fine tuning settles a pixel within a fixed distance of the target
// whatever its real adjustment step, so its trims stop short of what they allow. Each refinement pass takes every
// counting pixel whose edge is more than half its own step from the target, sets the trim its measured edge and
// step put nearest, and checks all of them with one narrow sweep around the target. The edges come to a fraction of
// a DAC unit from the counts around each crossing, not just to the step where it happened.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "jplugins/lib/trimlib/EqualizationRun.h"
#include "jplugins/lib/trimlib/OutputFiles.h"
#include "jplugins/lib/trimlib/PixelConfig.h"

namespace trimlib {

namespace {

constexpr int kWindow = 4;           // DAC units either side of the target that a narrow sweep covers
constexpr int kFitSteps = 2;         // extra steps below the window, so a crossing near its bottom has counts to fit
constexpr double kFitReach = 0.5;    // how far past the crossing's unit a fitted edge may lie
constexpr int kTrims = 32;           // adjustment 0..15, THRN off and on
constexpr int kThrnTrim = 16;        // a trim with THRN on: adjustment + 16
constexpr int kSlopeSamples = 32;    // measured steps needed before their median stands for the chip's
constexpr float kUnmeasured = 1000;  // added to the distance of an edge known only to a step
constexpr float kUnknown = std::numeric_limits<float>::quiet_NaN();

// Where a narrow sweep found a pixel.
enum class Seen : std::uint8_t { Inside, Above, Below };

int adjustmentOf(int trim) {
    return trim & 15;
}
int thrnOf(int trim) {
    return trim >= kThrnTrim ? 1 : 0;
}

// The real-valued threshold where the expected response equals the level, between the crossing step c (responding)
// and c + 1 (not). Noise counts fall as a Gaussian tail with the threshold, so their logarithm is a parabola: fitted
// through the crossing's neighbours, weighted by the counts (the variance of a count's logarithm is about 1 / count).
// Test-pulse counts are interpolated on a straight line. Returned relative to c.
double crossingEdge(const std::uint32_t* counts, int stride, int steps, int k, bool pulses, double level) {
    // counts[s * stride] is the count at step s (threshold top - s); k is the crossing's step.
    const double c = static_cast<double>(counts[static_cast<std::size_t>(k) * stride]);
    const double above = static_cast<double>(counts[static_cast<std::size_t>(k - 1) * stride]);
    if (pulses) {
        if (c <= above) return 0.5;
        return std::clamp((c - level) / (c - above), 0.0, 1.0);
    }
    if (level <= 0) return 0.5;
    // Weighted least squares of y = a + b x + q x^2, x = threshold - crossing threshold.
    double s[5] = {0, 0, 0, 0, 0}, t[3] = {0, 0, 0};
    int points = 0;
    for (int j = k - 1; j <= std::min(k + kFitSteps, steps - 1); ++j) {
        const double n = static_cast<double>(counts[static_cast<std::size_t>(j) * stride]);
        if (n < 1) continue;
        const double x = static_cast<double>(k - j);
        const double y = std::log(n);
        double xp = n;
        for (double& m : s) {
            m += xp;
            xp *= x;
        }
        t[0] += n * y;
        t[1] += n * y * x;
        t[2] += n * y * x * x;
        ++points;
    }
    double a = 0, b = 0, q = 0;
    const double det3 =
        s[0] * (s[2] * s[4] - s[3] * s[3]) - s[1] * (s[1] * s[4] - s[3] * s[2]) + s[2] * (s[1] * s[3] - s[2] * s[2]);
    const double det2 = s[0] * s[2] - s[1] * s[1];
    if (points >= 3 && std::fabs(det3) > 1e-9 * s[0] * s[0] * s[0]) {
        a = (t[0] * (s[2] * s[4] - s[3] * s[3]) - s[1] * (t[1] * s[4] - s[3] * t[2]) +
             s[2] * (t[1] * s[3] - s[2] * t[2])) /
            det3;
        b = (s[0] * (t[1] * s[4] - t[2] * s[3]) - t[0] * (s[1] * s[4] - s[3] * s[2]) +
             s[2] * (s[1] * t[2] - t[1] * s[2])) /
            det3;
        q = (s[0] * (s[2] * t[2] - s[3] * t[1]) - s[1] * (s[1] * t[2] - s[2] * t[1]) +
             t[0] * (s[1] * s[3] - s[2] * s[2])) /
            det3;
    } else if (points >= 2 && std::fabs(det2) > 1e-9 * s[0] * s[0]) {
        a = (t[0] * s[2] - s[1] * t[1]) / det2;
        b = (s[0] * t[1] - s[1] * t[0]) / det2;
    } else {
        return 0.5;
    }
    // The fitted response falls through the level near the crossing. The fit weighs all the counts, the crossing
    // only the two either side of the level, so it may move the edge past the crossing's unit by a little.
    const double c0 = a - std::log(level);
    const auto f = [&](double x) { return c0 + b * x + q * x * x; };
    if (f(-kFitReach) <= 0) return -kFitReach;
    if (f(1 + kFitReach) >= 0) return 1 + kFitReach;
    // A sign change inside: the root there (of the line when the parabola is flat).
    if (std::fabs(q) < 1e-12) return b != 0 ? std::clamp(-c0 / b, -kFitReach, 1 + kFitReach) : 0.5;
    const double discriminant = std::max(0.0, b * b - 4 * q * c0);
    const double root = std::sqrt(discriminant);
    const double x1 = (-b + root) / (2 * q), x2 = (-b - root) / (2 * q);
    const bool in1 = x1 >= -kFitReach && x1 <= 1 + kFitReach;
    const bool in2 = x2 >= -kFitReach && x2 <= 1 + kFitReach;
    if (in1 && in2) return std::fabs(x1 - 0.5) < std::fabs(x2 - 0.5) ? x1 : x2;
    return in1 ? x1 : (in2 ? x2 : 0.5);
}

double median(std::vector<float> v) {
    if (v.empty()) return std::numeric_limits<double>::quiet_NaN();
    const auto mid = v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2);
    std::nth_element(v.begin(), mid, v.end());
    return *mid;
}

}  // namespace

class Refinement {
public:
    using Next = Equalization::Next;

    Refinement(Equalization& eq, Equalization::Run& run) : eq_(eq), run_(run) {}

    Next refine(double& mean, double& rms) {
        target_ = std::ceil(run_.target) + 0.5;  // a found edge of ceil(target) stands for a true edge in [ct, ct + 1)
        top_ = std::clamp(saturatingInt(std::ceil(target_)) + kWindow, 1, static_cast<int>(kNoEdge) - 1);
        bottom_ = std::clamp(saturatingInt(std::floor(target_)) - kWindow - kFitSteps, 0, top_ - 1);
        start();
        for (int pass = 1; pass <= eq_.refinePasses; ++pass) {
            if (eq_.aborted()) return eq_.abortStop();
            eq_.setStage("Refinement pass " + std::to_string(pass));
            if (pass == 1 && sweep() == Next::Stop) return Next::Stop;
            const int moved = decide();
            if (moved > 0 && sweep() == Next::Stop) return Next::Stop;
            if (passFiles(pass) == Next::Stop) return Next::Stop;
            eq_.statCount1 = near_;
            eq_.statCount2 = moved;
            eq_.reportProgress();
            if (moved == 0) break;
        }
        return finish(mean, rms);
    }

private:
    struct PixelState {
        float edge = kUnknown;  // estimated edge at the current trim
        bool measured = false;  // edge is a narrow sweep's (not a bound or the final sweep's step)
        float prevEdge = kUnknown;
        bool prevMeasured = false;
        std::uint8_t prevTrim = 0;
        bool moved = false;
        float slope = kUnknown;         // edge change per unit of adjustment
        float lift = kUnknown;          // edge change by the THRN bit
        std::uint32_t found = kNoEdge;  // the step the latest sweep found at the current trim (kNoEdge: none)
        std::uint8_t bestTrim = 0;
        float bestDistance = std::numeric_limits<float>::infinity();
        std::uint32_t bestFound = kNoEdge;
        float bestEdge = kUnknown;
        bool candidate = false;
    };

    int trimOf(int i) const {
        const std::uint8_t* cfg = eq_.pixelConfig.get();
        return pixel::adjustment(cfg, i, eq_.trimSelect_) + (pixel::thrnOn(cfg, i, eq_.trimSelect_) ? kThrnTrim : 0);
    }

    void noteBest(PixelState& s, int trim) {
        const float d = std::fabs(s.edge - static_cast<float>(target_));
        if (d < s.bestDistance) {
            s.bestDistance = d;
            s.bestTrim = static_cast<std::uint8_t>(trim);
            s.bestFound = s.found;
            s.bestEdge = s.edge;
        }
    }

    // The pixels to refine and what the final sweep found for them (its step stands for the middle of the unit).
    void start() {
        pixels_.assign(kPixels, PixelState{});
        const std::uint8_t* cfg = eq_.pixelConfig.get();
        std::vector<float> lifts;
        for (int i = 0; i < kPixels; ++i) {
            const auto p = static_cast<std::size_t>(i);
            PixelState& s = pixels_[p];
            s.candidate = pixel::counting(cfg, i) && !run_.aboveSweep[p];
            s.found = run_.scanEdges[p];
            if (!s.candidate) continue;
            s.lift = run_.thrnLift[p];
            if (!std::isnan(s.lift)) lifts.push_back(s.lift);
            if (s.found < kNoEdge) {
                // Known to a step only: any trim a narrow sweep measures is preferred, this one stays the fallback.
                s.edge = static_cast<float>(s.found) + 0.5F;
                s.bestDistance = kUnmeasured + std::fabs(s.edge - static_cast<float>(target_));
                s.bestTrim = static_cast<std::uint8_t>(trimOf(i));
                s.bestFound = s.found;
                s.bestEdge = s.edge;
            }
        }
        // The lifts come from sweeps in steps of 2 (4 in charge summing mode): each one is off by up to a step.
        // Shrunk toward the chip's mean by how much of their spread that rounding explains.
        if (!lifts.empty()) {
            double sum = 0, squares = 0;
            for (float l : lifts) sum += l;
            chipLift_ = sum / static_cast<double>(lifts.size());
            for (float l : lifts) squares += (l - chipLift_) * (l - chipLift_);
            const double spread = squares / static_cast<double>(lifts.size());
            const double sweepStep = eq_.acqMode == 1 ? 4 : 2;
            const double rounding = sweepStep * sweepStep / 6;  // two edges, each rounded within a step
            const double weight = spread > rounding ? (spread - rounding) / spread : 0.0;
            for (PixelState& s : pixels_)
                if (!std::isnan(s.lift)) s.lift = static_cast<float>(chipLift_ + weight * (s.lift - chipLift_));
        }
        // The chip's step at the DAC pixel in use, on the line through the two DAC pixel sweeps' mean shifts of
        // the full range; without them the first pass moves by one unit and measures it.
        const double d = eq_.dacs[kDacPixel];
        const double span = run_.shift40 - run_.shift20;
        const double full = run_.shift20 + span * (d - 20) / 20;
        chipSlope_ = std::isfinite(full) && run_.shift20 > 0 && span > 0 && full > 0
                         ? full / 15
                         : std::numeric_limits<double>::quiet_NaN();
    }

    // Chooses each pixel's next trim; the number of pixels moved.
    int decide() {
        std::uint8_t* cfg = eq_.pixelConfig.get();
        int moved = 0;
        near_ = 0;
        for (int i = 0; i < kPixels; ++i) {
            PixelState& s = pixels_[static_cast<std::size_t>(i)];
            s.moved = false;
            if (!s.candidate || std::isnan(s.edge)) continue;
            const int trim = trimOf(i);
            const double slope = !std::isnan(s.slope) ? s.slope : chipSlope_;
            const double lift = !std::isnan(s.lift) ? s.lift : chipLift_;
            const double off = s.edge - target_;
            int next = trim;
            if (std::isnan(slope)) {
                // No step known yet: one unit toward the target, which measures it.
                const int a = adjustmentOf(trim);
                if (off > 0 && a < 15) next = trim + 1;
                if (off < 0 && a > 0) next = trim - 1;
            } else {
                if (std::fabs(off) <= slope / 2) {
                    ++near_;
                    continue;
                }
                double best = std::fabs(off);
                for (int t = 0; t < kTrims; ++t) {
                    const int dh = thrnOf(t) - thrnOf(trim);
                    if (dh != 0 && std::isnan(lift)) continue;
                    const double predicted =
                        off - slope * (adjustmentOf(t) - adjustmentOf(trim)) + (dh != 0 ? lift * dh : 0.0);
                    if (std::fabs(predicted) < best - 1e-9) {
                        best = std::fabs(predicted);
                        next = t;
                    }
                }
            }
            if (next == trim) continue;  // no trim is nearer: the trims reach no further
            s.prevEdge = s.edge;
            s.prevMeasured = s.measured;
            s.prevTrim = static_cast<std::uint8_t>(trim);
            s.moved = true;
            s.measured = false;
            if (!std::isnan(slope)) {
                const int dh = thrnOf(next) - thrnOf(trim);
                s.edge = static_cast<float>(s.edge - slope * (adjustmentOf(next) - adjustmentOf(trim)) +
                                            (dh != 0 ? lift * dh : 0.0));
            }
            pixel::setThrn(cfg, i, eq_.trimSelect_, thrnOf(next) != 0);
            pixel::setAdjustment(cfg, i, eq_.trimSelect_, adjustmentOf(next));
            ++moved;
        }
        return moved;
    }

    // One narrow sweep at the current trims, from top_ down to bottom_ in steps of 1, keeping the counts of every
    // step; then each pixel's crossing, its real-valued edge, and what a moved pixel tells of its step and lift.
    Next sweep() {
        const host::HostView api = eq_.host();
        std::uint8_t* cfg = eq_.pixelConfig.get();
        const int steps = top_ - bottom_ + 1;
        const int spacing = std::max(1, run_.spacing);
        counts_.assign(static_cast<std::size_t>(steps) * kPixels, 0);
        std::vector<std::uint8_t> flags(kPixels);
        for (int i = 0; i < kPixels; ++i) flags[static_cast<std::size_t>(i)] = pixel::flags(cfg, i);
        std::vector<std::uint32_t> frame(kPixels);
        const std::int64_t total = static_cast<std::int64_t>(spacing) * spacing * steps;
        std::int64_t done = 0;
        for (int j = 0; j < spacing; ++j) {
            for (int k = 0; k < spacing; ++k) {
                const auto grid = static_cast<std::int32_t>(
                    std::min<std::int64_t>(static_cast<std::int64_t>(k) + static_cast<std::int64_t>(spacing) * j + 1,
                                           std::numeric_limits<std::int32_t>::max()));
                std::int32_t active = 0;
                for (int i = 0; i < kPixels; ++i) {
                    const bool in = (i / kMatrixSide) % spacing == j && (i % kMatrixSide) % spacing == k &&
                                    (flags[static_cast<std::size_t>(i)] & pixel::kCountEnable);
                    auto f = static_cast<std::uint8_t>((flags[static_cast<std::size_t>(i)] & ~pixel::kCountEnable) |
                                                       pixel::kTestPulseOff);
                    if (in) {
                        f |= pixel::kCountEnable;
                        if (eq_.useTP) f &= static_cast<std::uint8_t>(~pixel::kTestPulseOff);
                        ++active;
                    }
                    pixel::flags(cfg, i) = f;
                }
                if (active == 0) continue;
                if (api.setPixelConfig(eq_.deviceId, cfg, kPixelConfigBytes, 0) != 0) {
                    restore(flags);
                    return eq_.fail("Error settings PixCfg");
                }
                for (int s = 0; s < steps; ++s) {
                    const int thr = top_ - s;
                    eq_.dacs[eq_.thresholdSelect == 1 ? kDacThh : kDacThl] = static_cast<std::uint16_t>(thr);
                    const char* failed = nullptr;
                    if (api.setDacs(eq_.deviceId, eq_.dacs.data(), kDacCount, 0) != 0) {
                        failed = kSetDacsFailed;
                    } else {
                        eq_.sendReadoutSettings();
                        if (eq_.useTP) {
                            if (api.performTestPulseAcquisition(eq_.deviceId, 1, &eq_.tpHeight1, eq_.tpPeriod,
                                                                eq_.tpCount) != 0)
                                failed = "Error performing TP acquisition";
                        } else if (api.performAcquisition(eq_.deviceId, 1, eq_.acqTime) != 0) {
                            failed = "Error performing acquisition";
                        }
                        if (failed == nullptr && api.getFrame(eq_.deviceId, frame.data(), kPixels) != 0)
                            failed = "Error getting frame";
                    }
                    if (failed != nullptr) {
                        restore(flags);
                        return eq_.fail(failed);
                    }
                    zeroBadColumns(frame.data(), eq_.badColumns);
                    std::uint32_t* row = counts_.data() + static_cast<std::size_t>(s) * kPixels;
                    for (int i = 0; i < kPixels; ++i)
                        if (pixel::counting(cfg, i)) row[i] = frame[static_cast<std::size_t>(i)];
                    ++done;
                    eq_.reportFinderProgress(grid, thr, active, static_cast<std::int32_t>(100 * done / total));
                    if (eq_.aborted()) {
                        restore(flags);
                        return eq_.abortStop();
                    }
                }
            }
        }
        restore(flags);
        absorb(steps);
        return Next::Continue;
    }

    void restore(const std::vector<std::uint8_t>& flags) {
        for (int i = 0; i < kPixels; ++i) pixel::flags(eq_.pixelConfig.get(), i) = flags[static_cast<std::size_t>(i)];
    }

    void absorb(int steps) {
        const bool pulses = eq_.useTP;
        const auto level =
            pulses ? static_cast<std::uint32_t>(eq_.tpCount) / 2 : static_cast<std::uint32_t>(eq_.thresholdLevel);
        const auto responds = [&](std::uint32_t n) { return pulses ? n >= level : n > level; };
        std::vector<float> slopes;
        for (int i = 0; i < kPixels; ++i) {
            PixelState& s = pixels_[static_cast<std::size_t>(i)];
            if (!s.candidate) continue;
            const std::uint32_t* c = counts_.data() + i;
            Seen seen = Seen::Below;
            int k = 0;
            if (responds(c[0])) {
                seen = Seen::Above;
            } else {
                // As in every sweep: the first step records nothing, and a crossing only at the last counts as none.
                for (k = 1; k < steps - 1; ++k) {
                    if (responds(c[static_cast<std::size_t>(k) * kPixels])) {
                        seen = Seen::Inside;
                        break;
                    }
                }
            }
            const int trim = trimOf(i);
            if (seen == Seen::Inside) {
                const int crossing = top_ - k;
                s.edge = static_cast<float>(crossing + crossingEdge(c, kPixels, steps, k, pulses, level));
                // The step just below the located edge, as a sweep finds it when its counts do not mislead it.
                s.found =
                    static_cast<std::uint32_t>(std::clamp(static_cast<int>(std::floor(s.edge)), bottom_ + 1, top_ - 1));
                s.measured = true;
                noteBest(s, trim);
                if (s.moved && s.prevMeasured) learn(s, trim);
                if (!std::isnan(s.slope)) slopes.push_back(s.slope);
                continue;
            }
            // Outside the window: a bound, and no step of this trim to keep.
            s.measured = false;
            s.found = kNoEdge;
            const float bound = seen == Seen::Above ? static_cast<float>(top_) + 0.5F : static_cast<float>(bottom_ + 1);
            if (std::isnan(s.edge) || (seen == Seen::Above ? s.edge < bound : s.edge > bound)) {
                // A moved pixel's estimate is the previous edge moved by the step; without one only the bound
                // is known (and below the window nothing is, for a pixel that may never count).
                s.edge = seen == Seen::Above || !std::isnan(s.edge) ? bound : kUnknown;
            }
        }
        if (slopes.size() >= static_cast<std::size_t>(kSlopeSamples)) chipSlope_ = median(std::move(slopes));
    }

    // What a move between two measured edges tells of the pixel's own step and THRN lift.
    void learn(PixelState& s, int trim) {
        const int da = adjustmentOf(trim) - adjustmentOf(s.prevTrim);
        const int dh = thrnOf(trim) - thrnOf(s.prevTrim);
        const double change = static_cast<double>(s.prevEdge) - s.edge;  // positive: moved down
        if (dh == 0 && da != 0) {
            const double slope = change / da;
            const bool plausible =
                std::isnan(chipSlope_) ? slope > 0 : slope > chipSlope_ / 3 && slope < chipSlope_ * 3;
            if (plausible) s.slope = static_cast<float>(slope);
        } else if (dh != 0) {
            const double slope = !std::isnan(s.slope) ? s.slope : chipSlope_;
            if (std::isnan(slope)) return;
            const double lift = (-change + slope * da) / dh;
            if (lift > 0) s.lift = static_cast<float>(lift);
        }
    }

    // The files of a pass: the steps found at the trims it set, and the adjustments.
    Next passFiles(int pass) {
        EdgeMap found(kPixels), adjust(kPixels);
        for (int i = 0; i < kPixels; ++i) {
            const auto p = static_cast<std::size_t>(i);
            found[p] = pixels_[p].candidate ? pixels_[p].found : run_.scanEdges[p];
            adjust[p] = static_cast<std::uint32_t>(pixel::adjustment(eq_.pixelConfig.get(), i, eq_.trimSelect_));
        }
        const char* prefix = eq_.outputPrefix.c_str();
        if (!eq_.written(writeMatrixFile(found.data(), "%s_refine%d_edges.txt", prefix, pass))) return Next::Stop;
        if (!eq_.written(writeMatrixFile(adjust.data(), "%s_refine%d_adj.txt", prefix, pass))) return Next::Stop;
        return Next::Continue;
    }

    // Every pixel ends at the best trim a sweep measured for it (the last one set when that was the best), and the
    // final maps hold the step that sweep found there: the masks judge the trims they are saved with. The located
    // edges go to the band; their mean is given on the sweeps' scale (a sweep finds a pixel at the step below its
    // edge, half a unit lower on average), so that it compares with an unrefined run's.
    Next finish(double& mean, double& rms) {
        run_.refinedEdges.assign(kPixels, kUnknown);
        double sum = 0, squares = 0;
        int n = 0;
        for (int i = 0; i < kPixels; ++i) {
            const auto p = static_cast<std::size_t>(i);
            const PixelState& s = pixels_[p];
            if (!s.candidate) continue;
            if (std::isfinite(s.bestDistance)) {
                if (trimOf(i) != s.bestTrim) {
                    pixel::setThrn(eq_.pixelConfig.get(), i, eq_.trimSelect_, thrnOf(s.bestTrim) != 0);
                    pixel::setAdjustment(eq_.pixelConfig.get(), i, eq_.trimSelect_, adjustmentOf(s.bestTrim));
                }
                run_.scanEdges[p] = s.bestFound;
                run_.refinedEdges[p] = s.bestEdge;
                sum += s.bestEdge;
                ++n;
            } else {
                run_.scanEdges[p] = s.found;
            }
            if (!run_.adjustMap.empty()) run_.adjustMap[p] = static_cast<std::uint32_t>(adjustmentOf(trimOf(i)));
        }
        const double located = n > 0 ? sum / n : 0.0;
        for (const float e : run_.refinedEdges)
            if (!std::isnan(e)) squares += (e - located) * (e - located);
        mean = n > 0 ? located - 0.5 : 0.0;
        rms = n > 0 ? std::sqrt(squares / n) : 0.0;
        run_.baseEdges = run_.scanEdges;
        if (!eq_.written(writeListFile(run_.scanEdges.data(), "%s_refined_scan.txt", eq_.outputPrefix.c_str())))
            return Next::Stop;
        eq_.storeSweepStatistics(mean, rms);
        eq_.reportProgress();
        return Next::Continue;
    }

    Equalization& eq_;
    Equalization::Run& run_;
    std::vector<PixelState> pixels_;
    std::vector<std::uint32_t> counts_;
    double target_ = 0;
    int top_ = 0, bottom_ = 0;
    double chipSlope_ = std::numeric_limits<double>::quiet_NaN();
    double chipLift_ = std::numeric_limits<double>::quiet_NaN();
    int near_ = 0;
};

Equalization::Next Equalization::refinementStage(Run& run, double& mean, double& rms) {
    Refinement refinement(*this, run);
    return refinement.refine(mean, rms);
}

}  // namespace trimlib
