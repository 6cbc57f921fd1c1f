// A device's variables by name: typed reading and writing of the values they point at. It needs no host: an
// assignment says whether the value changed and which change action must follow, and the record runs that
// action under its own lock (hardware items, which live in the host, are the record's too).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "plugins/telectl/devices/DeviceVariable.h"

namespace telectl {

/// A BOOL variable's value text: true/false, yes/no or 1/0 in any case; nothing for any other text.
std::optional<bool> readBoolWord(std::string_view text);

/// What an assignment did. The value it replaced is kept so that it can be put back.
struct Assignment {
    int32_t error = 0;     // 0, -10 (no such variable, or a type no variable of this kind has), -12 (unreadable)
    bool changed = false;  // the stored value differs from before (exact comparison; texts byte-wise)
    ChangeAction change;   // to run when changed
    DeviceVariable* variable = nullptr;
    std::variant<std::monostate, int32_t, uint16_t, double, std::string> previous;
};

class VariableTable {
public:
    /// Adds the variable, or replaces the one of that name.
    void add(const std::string& name, DeviceVariable variable) { variables_[name] = std::move(variable); }
    const DeviceVariable* find(const std::string& name) const;
    /// Byte-wise ordered by name.
    const std::map<std::string, DeviceVariable>& entries() const { return variables_; }

    /// The value text: BOOL "TRUE"/"FALSE", texts as they are, I32 as the unsigned form of its 32 bits, U16 and
    /// I16 in decimal, DOUBLE in the real writing. -10 for the other types (and for hardware items).
    static int32_t format(const DeviceVariable& variable, std::string& out);

    /// Reads text by the variable's type and stores it: BOOL true only for "TRUE" and "true"; U16 unsigned, at
    /// most the variable's maximum; I32 unsigned 32-bit (a minus wraps); DOUBLE a real; texts as they are. A text
    /// that does not read leaves the value as it was (-12).
    Assignment assign(const std::string& name, const std::string& text);

    /// Puts back the value an assignment replaced (nothing when it changed nothing).
    static void undo(const Assignment& assignment);

private:
    std::map<std::string, DeviceVariable> variables_;
};

}  // namespace telectl
