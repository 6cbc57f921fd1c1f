// Named sets of the model's settings (the chips a lab meets) and the knobs a user sets by name from the console,
// the C++ host and the Java shim; documented with the model in README.md.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sim/detector/ModelSettings.h"

namespace sim::detector {

/// The presets' names, in their table's order ("default" first).
const std::vector<std::string>& presetNames();

/// The preset's settings, keeping the seed and realTime of current (the chip's identity and the run mode);
/// std::nullopt for an unknown name.
std::optional<ModelSettings> presetSettings(std::string_view name, const ModelSettings& current);

/// Sets the named knob of settings from its text (numbers as C reads them; flags on/off); settings stay unchanged
/// on an error. Returns the reason of an error, or an empty string.
std::string setKnob(ModelSettings& settings, std::string_view knob, std::string_view value);

/// Every knob with its value as setKnob reads it.
std::vector<std::pair<std::string, std::string>> knobValues(const ModelSettings& settings);

}  // namespace sim::detector
