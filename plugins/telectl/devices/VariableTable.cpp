/*
 * Stores and formats device variables by name through untyped location pointers, choosing the real
 * type from each variable's type code. assign parses the text, stores it, and returns an
 * Assignment that keeps the previous value and the variable's change action. undo writes that
 * previous value back, so a caller can roll back when the follow-up action fails.
 */
#include "plugins/telectl/devices/VariableTable.h"

#include <cctype>
#include <utility>

#include "plugins/telectl/protocol/ErrorCode.h"
#include "plugins/telectl/protocol/NumberText.h"

namespace telectl {
namespace {

// Stores value at the variable's location, keeping what was there.
template <class T>
void store(Assignment& assignment, const T& value) {
    // The location must hold a T: assign picks T from the variable's type code.
    T& stored = *static_cast<T*>(assignment.variable->location);
    // This is an exact comparison, so assigning the same value reports no change and the caller
    // skips the change action.
    assignment.changed = !(stored == value);
    assignment.previous = stored;
    stored = value;
}

}  // namespace

const DeviceVariable* VariableTable::find(const std::string& name) const {
    auto it = variables_.find(name);
    return it == variables_.end() ? nullptr : &it->second;
}

int32_t VariableTable::format(const DeviceVariable& v, std::string& out) {
    switch (v.type) {
        case kTypeBool:
            out = *static_cast<const int32_t*>(v.location) != 0 ? "TRUE" : "FALSE";
            return 0;
        case kTypeUChar:
        case kTypeString:
            out = *static_cast<const std::string*>(v.location);
            return 0;
        case kTypeI16:
            out = writeInt(*static_cast<const int32_t*>(v.location));
            return 0;
        case kTypeU16:
            out = writeInt(*static_cast<const uint16_t*>(v.location));
            return 0;
        case kTypeI32:
            // I32 is written as the unsigned form of its bits, so -1 reads as "4294967295";
            // assign's unsigned parsing reads that text back to the same bits.
            out = writeInt(static_cast<uint32_t>(*static_cast<const int32_t*>(v.location)));
            return 0;
        case kTypeDouble:
            out = writeReal(*static_cast<const double*>(v.location));
            return 0;
        default:
            return kInvalidVariable;
    }
}

std::optional<bool> readBoolWord(std::string_view text) {
    // The words a user means (the variable list offers "Yes,No"; scripts write True or 1), in any case.
    static constexpr std::pair<std::string_view, bool> kWords[] = {{"true", true},   {"yes", true}, {"1", true},
                                                                   {"false", false}, {"no", false}, {"0", false}};
    for (const auto& [word, value] : kWords) {
        // A length mismatch rules a word out before any characters are compared.
        if (word.size() != text.size()) continue;
        bool same = true;
        for (std::size_t i = 0; i < word.size() && same; ++i)
            same = std::tolower(static_cast<unsigned char>(text[i])) == word[i];
        if (same) return value;
    }
    return std::nullopt;
}

Assignment VariableTable::assign(const std::string& name, const std::string& text) {
    Assignment a;
    auto it = variables_.find(name);
    if (it == variables_.end()) {
        a.error = kInvalidVariable;
        return a;
    }
    DeviceVariable& v = it->second;
    a.variable = &v;
    // The change action is copied even when parsing fails; the caller acts on it only when changed
    // is set.
    a.change = v.change;
    switch (v.type) {
        case kTypeBool:
            if (const std::optional<bool> value = readBoolWord(text))
                store<int32_t>(a, *value ? 1 : 0);
            else
                a.error = kInvalidValue;
            break;
        case kTypeI16: {
            int32_t number = 0;
            if (!readInt(text.c_str(), number))
                a.error = kInvalidValue;
            else
                store(a, number);
            break;
        }
        case kTypeU16: {
            uint32_t number = 0;
            // A DAC setting beyond its bit width would reach the device as a different value.
            if (!readUnsigned(text.c_str(), 0xFFFF, number) || number > v.maximum)
                a.error = kInvalidValue;
            else
                store(a, static_cast<uint16_t>(number));
            break;
        }
        case kTypeI32: {
            uint32_t number = 0;
            const bool read = readUnsigned(text.c_str(), 0xFFFFFFFFu, number);
            // A minus wraps, so text that reads as 0xFFFFFFFF becomes -1. When range-checked
            // against a minimum of 0, that value is refused.
            const auto value = static_cast<int32_t>(number);
            if (!read || (v.rangeChecked && (value < v.minimum || value > v.maximum)))
                a.error = kInvalidValue;
            else
                store(a, value);
            break;
        }
        case kTypeDouble: {
            double number = 0.0;
            if (!readReal(text.c_str(), number))
                a.error = kInvalidValue;
            else
                store(a, number);
            break;
        }
        case kTypeChar:
        case kTypeUChar:
        case kTypeString:
            store(a, text);
            break;
        default:
            a.error = kInvalidVariable;
            break;
    }
    // The variable is cleared on any error, so undo does nothing for a failed assignment.
    if (a.error != 0) a.variable = nullptr;
    return a;
}

void VariableTable::undo(const Assignment& a) {
    if (a.variable == nullptr || !a.changed) return;
    std::visit(
        [&](const auto& previous) {
            using T = std::decay_t<decltype(previous)>;
            // previous holds the type that store recorded, which matches the variable's type;
            // monostate means nothing was stored.
            if constexpr (!std::is_same_v<T, std::monostate>) *static_cast<T*>(a.variable->location) = previous;
        },
        a.previous);
}

}  // namespace telectl
