/*
 * Looks up parameter rows by Java field name with a linear scan and builds the default values.
 * Each row's double initial is narrowed to the variant alternative of its Java type, so that set
 * later finds that alternative; an unknown name or a wrong type throws.
 */
#include "jplugins/lib/trimlib/EqParameters.h"

#include <stdexcept>
#include <string>

namespace trimlib {

const EqParameter* findEqParameter(std::string_view name) {
    for (const EqParameter& p : kEqParameters)
        if (name == p.name) return &p;
    return nullptr;
}

EqParameters::EqParameters() {
    for (std::size_t i = 0; i < kEqParameterCount; ++i) {
        const EqParameter& p = kEqParameters[i];
        // Booleans are kept as the raw byte and every int row as int32, uint16 members included.
        switch (p.type()) {
            case JavaType::Boolean:
                values[i] = static_cast<std::uint8_t>(p.initial);
                break;
            case JavaType::Int:
                values[i] = static_cast<std::int32_t>(p.initial);
                break;
            case JavaType::Double:
                values[i] = p.initial;
                break;
        }
    }
}

std::size_t EqParameters::row(std::string_view name) {
    const EqParameter* p = findEqParameter(name);
    if (p == nullptr) throw std::out_of_range("no equalization parameter " + std::string(name));
    // The pointer difference is the row's index, which is also its slot in values.
    return static_cast<std::size_t>(p - kEqParameters);
}

void EqParameters::wrongType(std::string_view name) {
    throw std::invalid_argument("not the Java type of equalization parameter " + std::string(name));
}

}  // namespace trimlib
