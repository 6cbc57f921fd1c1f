/*
 * Maps knob names and preset names onto fields of ModelSettings for callers that set the model by
 * name. One static table of Knob entries drives both directions. Each entry has a kind, an
 * inclusive range and a getter/setter pair built by a macro. setKnob finds an entry by name,
 * parses the text by kind, checks the range and only then writes. knobValues reads every knob back
 * as text in table order. Presets are a separate table of functions, each editing a freshly
 * defaulted ModelSettings, so settings from earlier knob calls are dropped when a preset is
 * chosen.
 */
#include "sim/detector/ModelPresets.h"

#include <cmath>
#include <cstdio>

#include "platform/WholeNumber.h"

namespace sim::detector {

namespace {

// A knob reads and writes its setting as a double: every setting fits one exactly (counterMax below 2^32).
struct Knob {
    const char* name;
    // kind selects the parser in parse and the wording of setKnob's error; knobValues prints kFlag
    // knobs as on/off instead of a number.
    enum Kind { kReal, kInteger, kFlag } kind;
    // Inclusive bounds that setKnob checks after parsing; they are doubles even for integer and
    // flag knobs because every value passes through a double.
    double min, max;
    // The lambdas built by LUMETRA_KNOB capture nothing, so they convert to these plain function
    // pointers; set narrows the double with static_cast to the field's own type.
    double (*get)(const ModelSettings&);
    void (*set)(ModelSettings&, double);
};

// field is pasted after "s." so it may be a nested member path such as thl.mean; type is the
// field's type, used only for the narrowing cast in the setter.
#define LUMETRA_KNOB(name, kind, min, max, field, type)                                     \
    Knob {                                                                                  \
        name, Knob::kind, min, max, [](const ModelSettings& s) { return double(s.field); }, \
            [](ModelSettings& s, double v) { s.field = static_cast<type>(v); }              \
    }

// Built once on first call. Table order is the order knobValues reports. Names must be unique
// because setKnob acts on the first match only.
const std::vector<Knob>& knobs() {
    // clusterRadius admits -1, the value BadCluster treats as no cluster; counterMax's upper bound
    // 4294967295 is the largest uint32_t, so a value that passes the range check cannot wrap in
    // the cast.
    static const std::vector<Knob> table = {
        LUMETRA_KNOB("thlMean", kReal, -100, 500, thl.mean, double),
        LUMETRA_KNOB("thlSpread", kReal, 0, 100, thl.spread, double),
        LUMETRA_KNOB("thhMean", kReal, -100, 500, thh.mean, double),
        LUMETRA_KNOB("thhSpread", kReal, 0, 100, thh.spread, double),
        LUMETRA_KNOB("noiseWidthMean", kReal, 0.001, 100, noiseWidthMean, double),
        LUMETRA_KNOB("noiseWidthSpread", kReal, 0, 100, noiseWidthSpread, double),
        LUMETRA_KNOB("peakNoiseRate", kReal, 0, 1e9, peakNoiseRate, double),
        LUMETRA_KNOB("thrnLiftPerCode", kReal, 0, 10, thrnLiftPerCode, double),
        LUMETRA_KNOB("adjustStepPerCode", kReal, 0, 10, adjustStepPerCode, double),
        LUMETRA_KNOB("trimNonUniformity", kReal, 0, 1, trimNonUniformity, double),
        LUMETRA_KNOB("gainMean", kReal, 0.01, 1000, gainMean, double),
        LUMETRA_KNOB("gainSpread", kReal, 0, 1, gainSpread, double),
        LUMETRA_KNOB("lowGainFactor", kReal, 0.01, 100, lowGainFactor, double),
        LUMETRA_KNOB("counterMax", kInteger, 1, 4294967295.0, counterMax, std::uint32_t),
        LUMETRA_KNOB("senseNoise", kReal, 0, 0.1, senseNoise, double),
        LUMETRA_KNOB("realTime", kFlag, 0, 1, realTime, bool),
        LUMETRA_KNOB("noisyFraction", kReal, 0, 1, noisyFraction, double),
        LUMETRA_KNOB("noisyFactor", kReal, 0.01, 100, noisyFactor, double),
        LUMETRA_KNOB("deadFraction", kReal, 0, 1, deadFraction, double),
        LUMETRA_KNOB("hotFraction", kReal, 0, 1, hotFraction, double),
        LUMETRA_KNOB("hotRate", kReal, 0, 1e9, hotRate, double),
        LUMETRA_KNOB("clusterRow", kInteger, 0, kRows - 1, badCluster.row, int),
        LUMETRA_KNOB("clusterColumn", kInteger, 0, kColumns - 1, badCluster.column, int),
        LUMETRA_KNOB("clusterRadius", kInteger, -1, 400, badCluster.radius, int),
        LUMETRA_KNOB("clusterOffset", kReal, -500, 500, badCluster.offset, double),
    };
    return table;
}

#undef LUMETRA_KNOB

std::string text(double v) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.10g", v);
    return buffer;
}

// Returns the value as a double, or nullopt when the text does not fit the kind. Flags accept only
// the exact words on/true/1 and off/false/0, so "ON" or "yes" fail.
std::optional<double> parse(const Knob& knob, std::string_view value) {
    if (knob.kind == Knob::kFlag) {
        if (value == "on" || value == "true" || value == "1") return 1.0;
        if (value == "off" || value == "false" || value == "0") return 0.0;
        return std::nullopt;
    }
    // Integer knobs parse as long long and then widen to double; every integer knob's bounds lie
    // far below 2^53, so the widening is exact for any value that passes them.
    if (knob.kind == Knob::kInteger) {
        const auto v = platform::parseWhole<long long>(value);
        if (!v) return std::nullopt;
        return static_cast<double>(*v);
    }
    const auto v = platform::parseWhole<double>(value);
    // Non-finite values are refused here because a NaN would slip through setKnob's range check,
    // where both comparisons with NaN are false.
    if (!v || !std::isfinite(*v)) return std::nullopt;
    return v;
}

}  // namespace

namespace {

// The presets: each a name and what it changes from the default settings.
struct Preset {
    // Looked up by exact string comparison in presetSettings.
    const char* name;
    // Edits only the fields the preset changes; presetSettings always passes it a
    // default-constructed ModelSettings.
    void (*apply)(ModelSettings& s);
};
// Order here is the order of presetNames. "default" changes nothing, so it yields the plain
// defaults with the caller's seed and realTime.
const Preset kPresets[] = {
    {"default", [](ModelSettings&) {}},
    // THRN-off edges spread about 6 units, and THRN and adjustment steps differ by 10 % from pixel to pixel: the
    // adjusting calculation misses by several units and the fine tuning has to act.
    {"wide",
     [](ModelSettings& s) {
         s.thl.spread = 6.0;
         s.thh.spread = 6.0;
         s.trimNonUniformity = 0.10;
     }},
    {"noisy",
     [](ModelSettings& s) {
         // About 3 % of the 65,536 pixels, roughly 1,966, get three times their drawn noise width.
         s.noisyFraction = 0.03;
         s.noisyFactor = 3.0;
     }},
    {"damaged",
     [](ModelSettings& s) {
         // On average about 131 dead and 33 hot pixels, plus a cluster of radius 4 centred on row
         // 180, column 90, whose baselines rise by 30 threshold units; that radius covers 49
         // pixels.
         s.deadFraction = 0.002;
         s.hotFraction = 0.0005;
         s.badCluster = BadCluster{180, 90, 4, 30.0};
     }},
};

}  // namespace

// Built from kPresets on the first call; the returned reference stays valid for the rest of the
// program.
const std::vector<std::string>& presetNames() {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> list;
        for (const Preset& p : kPresets) list.emplace_back(p.name);
        return list;
    }();
    return names;
}

// Starts from a default ModelSettings, not from current. badColumns and every knob set earlier
// therefore revert to their defaults, and only seed and realTime carry over.
std::optional<ModelSettings> presetSettings(std::string_view name, const ModelSettings& current) {
    for (const Preset& p : kPresets) {
        if (name != p.name) continue;
        ModelSettings s;
        s.seed = current.seed;
        s.realTime = current.realTime;
        // apply runs after seed and realTime are copied, so a preset could still override them;
        // none of the presets shown does.
        p.apply(s);
        return s;
    }
    return std::nullopt;
}

// Returns an empty string on success. settings is written only after both the parse and the range
// check pass, so any error leaves it untouched. Example: hotRate with "2e9" parses but exceeds 1e9
// and returns "hotRate must be 0 to 1000000000: 2e9".
std::string setKnob(ModelSettings& settings, std::string_view knob, std::string_view value) {
    for (const Knob& k : knobs()) {
        if (knob != k.name) continue;
        const auto v = parse(k, value);
        if (!v) {
            return std::string(k.kind == Knob::kFlag      ? "expected on or off for "
                               : k.kind == Knob::kInteger ? "expected a whole number for "
                                                          : "expected a number for ") +
                   k.name + ": " + std::string(value);
        }
        // Flags are range-checked too, and always pass, since parse yields only 0 or 1 for them.
        if (*v < k.min || *v > k.max)
            return std::string(k.name) + " must be " + text(k.min) + " to " + text(k.max) + ": " + std::string(value);
        k.set(settings, *v);
        return {};
    }
    return "unknown knob " + std::string(knob);
}

// Each value comes out in a form setKnob accepts back: flags as on/off and numbers through text. A
// real value with more than 10 significant digits comes back rounded.
std::vector<std::pair<std::string, std::string>> knobValues(const ModelSettings& settings) {
    std::vector<std::pair<std::string, std::string>> values;
    for (const Knob& k : knobs()) {
        const double v = k.get(settings);
        values.emplace_back(k.name, k.kind == Knob::kFlag ? (v != 0 ? "on" : "off") : text(v));
    }
    return values;
}

}  // namespace sim::detector
