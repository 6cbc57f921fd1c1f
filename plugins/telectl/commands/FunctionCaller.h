// The function commands: the host's catalogue of callable functions opened to the remote client.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "host/HostView.h"

namespace telectl {

/// Carries out "listfunctions", "funcparams" and "execute". Holds no state: every call walks the host's
/// catalogue afresh. Each command sends its data lines through sendLine (which adds the line end) and returns
/// its code: 0, a negative command error, or for "execute" the host's own result.
///
/// A host whose first catalogue query fails has an empty catalogue. Parameter counts above 8 are read as 8 and
/// negative element counts as 0; names are read only within their fixed-size fields.
class FunctionCaller {
public:
    /// One line "module.function" per catalogue entry. Arguments are ignored.
    std::int32_t listFunctions(const host::HostView& host, const std::string& arguments,
                               const std::function<int(std::string_view)>& sendLine) const;

    /// "module.function": the description, then "I <count>x <TYPE> <description>" per input and the same with
    /// "O " per output. -18 without a point, -17 for an unknown function.
    std::int32_t funcParams(const host::HostView& host, const std::string& arguments,
                            const std::function<int(std::string_view)>& sendLine) const;

    /// "module.function(a,b,...)": converts argument i into the first element of input i (all inputs stay zero
    /// when there are fewer arguments than inputs; further elements of an input always stay zero), calls the
    /// function with zero-filled buffers and sends one line per output, whatever the host's result, which is
    /// returned. -18 for a malformed call (the host is not asked), -17 for an unknown function (no line), -1 when
    /// the parameter buffers the record asks for cannot be allocated.
    std::int32_t execute(const host::HostView& host, const std::string& arguments,
                         const std::function<int(std::string_view)>& sendLine) const;
};

}  // namespace telectl
