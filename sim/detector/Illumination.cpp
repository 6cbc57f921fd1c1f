/*
 * Turns the host's illumination command words into an Illumination, turns one back into words, and
 * spreads one over the matrix as photon rates. parseIllumination chooses the kind from the first
 * word and the word count. readFields then checks each following word against its Field's range
 * and writes it into a copy, so the caller's light changes only when every word passes.
 * photonRates fills one rate per pixel at index row x kColumns + column: a flat field gives every
 * pixel the same rate, and a spot weights the rate by a Gaussian of the distance from its centre.
 */
#include "sim/detector/Illumination.h"

#include <cmath>
#include <cstdio>
#include <optional>

#include "platform/WholeNumber.h"
#include "sim/detector/ModelSettings.h"

namespace sim::detector {

namespace {

// Photons per second on a pixel, and threshold steps: beyond any detector's reach, and the frame's float arithmetic
// stays finite.
constexpr double kMaxRate = 1e9;
constexpr double kMaxEnergy = 1e4;

const char* kUsage = "expected off, spot <x> <y> <sigma> <rate> [energy] or flat <rate> [energy]";

// Prints up to ten significant digits with no trailing zeros, so 100000 prints as "100000" and
// 30.5 as "30.5".
std::string number(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.10g", v);
    return text;
}

// One value of the command: a finite number within its range, else the reason.
struct Field {
    const char* name;
    double min;
    bool minIncluded;
    double max;
    double* target;
};

std::string readFields(const std::vector<std::string>& words, std::size_t first, const std::vector<Field>& fields) {
    // Stops at whichever runs out first, the fields or the words. An optional trailing energy that
    // is left out therefore keeps the value its target already holds.
    for (std::size_t i = 0; i < fields.size() && first + i < words.size(); ++i) {
        const Field& f = fields[i];
        const std::string& text = words[first + i];
        const std::optional<double> read = platform::parseWhole<double>(text);
        if (!read || !std::isfinite(*read)) return std::string("expected a number for ") + f.name + ": " + text;
        const double v = *read;
        // A bound with minIncluded false rejects the bound itself: sigma 0 yields "sigma must be
        // above 0 to 10000: 0".
        if (v < f.min || (!f.minIncluded && v == f.min) || v > f.max)
            return std::string(f.name) + " must be " + (f.minIncluded ? "" : "above ") + number(f.min) + " to " +
                   number(f.max) + ": " + text;
        *f.target = v;
    }
    return {};
}

}  // namespace

std::string parseIllumination(const std::vector<std::string>& words, Illumination& light) {
    if (words.empty()) return kUsage;
    // Fields are written into this copy, so a later field that fails also discards the earlier
    // fields it already wrote.
    Illumination next = light;
    const std::string& kind = words[0];
    std::string why;
    if (kind == "off" && words.size() == 1) {
        next.kind = Illumination::Kind::Off;
    } else if (kind == "spot" && (words.size() == 5 || words.size() == 6)) {
        next.kind = Illumination::Kind::Spot;
        why = readFields(words, 1,
                         {{"x", -1e4, true, 1e4, &next.column},
                          {"y", -1e4, true, 1e4, &next.row},
                          {"sigma", 0.0, false, 1e4, &next.sigma},
                          {"rate", 0.0, true, kMaxRate, &next.rate},
                          {"energy", 0.0, false, kMaxEnergy, &next.energy}});
    } else if (kind == "flat" && (words.size() == 2 || words.size() == 3)) {
        next.kind = Illumination::Kind::Flat;
        why = readFields(words, 1,
                         {{"rate", 0.0, true, kMaxRate, &next.rate}, {"energy", 0.0, false, kMaxEnergy, &next.energy}});
    } else {
        return kUsage;
    }
    if (!why.empty()) return why;
    light = next;
    return {};
}

std::string describeIllumination(const Illumination& light) {
    switch (light.kind) {
        case Illumination::Kind::Off:
            return "off";
        case Illumination::Kind::Spot:
            return "spot " + number(light.column) + " " + number(light.row) + " " + number(light.sigma) + " " +
                   number(light.rate) + " " + number(light.energy);
        case Illumination::Kind::Flat:
            return "flat " + number(light.rate) + " " + number(light.energy);
    }
    return {};
}

std::vector<float> photonRates(const Illumination& light) {
    std::vector<float> rates(kPixels, 0.0f);
    if (light.kind == Illumination::Kind::Flat) {
        rates.assign(kPixels, static_cast<float>(light.rate));
    } else if (light.kind == Illumination::Kind::Spot) {
        // The parse keeps sigma above 0, so this division is finite. With sigma 30 the inverse is
        // 1/1800, and a pixel 30 away gets rate x exp(-0.5), so 1e5 becomes about 60653.
        const double inverse = 1.0 / (2.0 * light.sigma * light.sigma);
        for (int y = 0; y < kRows; ++y)
            for (int x = 0; x < kColumns; ++x) {
                const double dx = x - light.column, dy = y - light.row;
                const double rate = light.rate * std::exp(-(dx * dx + dy * dy) * inverse);
                // Far out in the tails: none at all, and no subnormal numbers in the frame's arithmetic.
                rates[y * kColumns + x] = rate < 1e-12 ? 0.0f : static_cast<float>(rate);
            }
    }
    return rates;
}

}  // namespace sim::detector
