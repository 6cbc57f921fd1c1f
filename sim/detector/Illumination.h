// What shines on a detector while the host acquires (the device module's acquisitions): nothing, a Gaussian beam
// spot or a flat field, of photons of one energy. A photon lifts a pixel's signal by the energy (threshold DAC
// steps at the mean high gain) above its trimmed noise mean, so a pixel counts it when its threshold lies below
// that and the discriminator was low before it, as a test pulse of that size.
#pragma once

#include <string>
#include <vector>

namespace sim::detector {

struct Illumination {
    enum class Kind { Off, Spot, Flat };
    Kind kind = Kind::Spot;
    double column = 128.0;  // spot centre
    double row = 128.0;
    double sigma = 30.0;    // spot width, pixels
    double rate = 1.0e5;    // photons per second on a pixel: the spot's centre, or every pixel of a flat field
    double energy = 150.0;  // threshold DAC steps above the noise mean
};

/// Reads "off", "spot <x> <y> <sigma> <rate> [energy]" or "flat <rate> [energy]" (x a column, y a row) into
/// light; an energy left out keeps the one light has. Returns the reason of an error (light unchanged), or an
/// empty string.
std::string parseIllumination(const std::vector<std::string>& words, Illumination& light);

/// The words parseIllumination reads back into light ("spot 128 128 30 100000 150").
std::string describeIllumination(const Illumination& light);

/// Photons per second on every pixel (index row x 256 + column); all zero when the light is off.
std::vector<float> photonRates(const Illumination& light);

}  // namespace sim::detector
