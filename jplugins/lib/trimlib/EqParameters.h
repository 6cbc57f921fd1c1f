#pragma once

// The equalization parameters that Java sets, in one table: the Java field's name, the Equalization member that
// stores it, its initial value and (from the member) its Java type. The JNI reader, setParameters, the object's
// initial values and the simulator console's "equalize" all walk it; the Java class's defaults are tested
// against it. A parameter is one row here, its member in Equalization and its field in the Java class.

#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string_view>
#include <variant>

#include "jplugins/lib/trimlib/Equalization.h"

namespace trimlib {

/// A Java field's type, as its JNI signature letter.
enum class JavaType : char { Int = 'I', Boolean = 'Z', Double = 'D' };

/// Where setParameters stores a parameter: a Java boolean in a bool (true exactly when the Java byte is 1), an int
/// in an int32 or in a uint16 (its low 16 bits), a double in a double.
using EqMember = std::variant<bool Equalization::*, std::int32_t Equalization::*, std::uint16_t Equalization::*,
                              double Equalization::*>;

struct EqParameter {
    const char* name;  // the Java field, and the console's "<name>=<value>"
    EqMember member;
    double initial;          // the object's initial value and the Java field's default (0 or 1 for a boolean)
    bool zeroOrOne = false;  // an int the engine reads as a choice of two: the console takes only 0 and 1
    bool optional = false;   // a Java class without the field (an older plug-in's) leaves the initial value

    constexpr JavaType type() const {
        if (std::holds_alternative<bool Equalization::*>(member)) return JavaType::Boolean;
        if (std::holds_alternative<double Equalization::*>(member)) return JavaType::Double;
        return JavaType::Int;
    }
};

/// In the order the JNI reader reads the Java object.
inline constexpr EqParameter kEqParameters[] = {
    {"thresholdSelect", &Equalization::thresholdSelect, 0, true},
    {"acqMode", &Equalization::acqMode, 0, true},
    {"initialScans", &Equalization::initialScans, 1},
    {"optimizeSavedMask", &Equalization::optimizeSavedMask, 0},
    {"optDacPixel", &Equalization::optDacPixel, 10},
    {"optDacPixelEnabled", &Equalization::optDacPixelEnabled, 1},
    {"spacing", &Equalization::spacing, 1},
    {"thresholdLevel", &Equalization::thresholdLevel, 10},
    {"fixEqTarget", &Equalization::fixEqTarget, 1},
    {"fixEqTargetVal", &Equalization::fixEqTargetVal, 10},
    {"optimizeTHRN", &Equalization::optimizeTHRN, 1},
    {"optimizeDacPixel", &Equalization::optimizeDacPixel, 1},
    {"useTP", &Equalization::useTP, 0},  // the Java plug-in always sets it
    {"fineTunning", &Equalization::fineTunning, 1},
    {"loopCount", &Equalization::loopCount, 6},
    {"maxMaskedPixels", &Equalization::maxMaskedPixels, 100},  // the Java plug-in always sets it
    {"saveMask", &Equalization::saveMask, 1},
    {"optimizeLoadedMask", &Equalization::optimizeLoadedMask, 0},
    {"highGainMode", &Equalization::highGainMode, 1},
    {"tpPeriod", &Equalization::tpPeriod, kTestPulsePeriod},
    {"tpHeight1", &Equalization::tpHeight1, 2.0},
    {"tpHeight2", &Equalization::tpHeight2, 1.0},
    {"tpCount", &Equalization::tpCount, 1000},
    {"acqTime", &Equalization::acqTime, 0.5},
    {"counter", &Equalization::counter, 0},
    {"refinePasses", &Equalization::refinePasses, 0, false, true},
};

inline constexpr std::size_t kEqParameterCount = std::size(kEqParameters);

/// The row of a Java field name, or null.
const EqParameter* findEqParameter(std::string_view name);

/// A parameter's value as Java holds it: int32 for an int, the raw byte for a boolean, double for a double.
using EqValue = std::variant<std::int32_t, std::uint8_t, double>;

/// The values of a Java parameter object, one per row of kEqParameters; Equalization::setParameters stores them.
struct EqParameters {
    EqParameters();  // every row's initial value

    std::array<EqValue, kEqParameterCount> values;

    /// The value of the row named name (std::out_of_range for no such row, std::invalid_argument for a type that
    /// is not the row's Java type's).
    template <class T>
    void set(std::string_view name, T value) {
        EqValue& v = values[row(name)];
        if (!std::holds_alternative<T>(v)) wrongType(name);
        v = value;
    }
    template <class T>
    T get(std::string_view name) const {
        return std::get<T>(values[row(name)]);
    }

private:
    static std::size_t row(std::string_view name);
    [[noreturn]] static void wrongType(std::string_view name);
};

}  // namespace trimlib
