// The filter commands: the host's filter chains and the parameters of their filters.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "host/HostView.h"

namespace telectl {

// Each command sends its data lines through sendLine (which adds the line end) and returns 0 or a negative
// command error. On failure no data line is sent.

/// "getfilterchains": one line "index=first:second" per chain. Arguments are ignored.
std::int32_t getFilterChains(const host::HostView& host, const std::string& arguments,
                             const std::function<int(std::string_view)>& sendLine);

/// "getfilters INDEX|CHAIN": one line "id=name" per filter of the chain, which is taken by index when the text
/// starts with a number, else by its full name "first:second". -4 without argument, -6 for an unknown chain or
/// a host failure.
std::int32_t getFilters(const host::HostView& host, const std::string& arguments,
                        const std::function<int(std::string_view)>& sendLine);

/// "getfilterparams ID [info]": one line per parameter, "i=name=value" or with "info"
/// "i=name|TYPE|count|description|value". -4 without argument, -25 for a filter id of 1 or less, a
/// non-numeric id or a host failure.
std::int32_t getFilterParams(const host::HostView& host, const std::string& arguments,
                             const std::function<int(std::string_view)>& sendLine);

/// "setfilterparam ID INDEX VALUE": -4 / -11 for missing pieces, -25 for a bad filter id, -24 for a bad or
/// negative parameter index or one the host does not know, -12 for a value that cannot be converted or set.
std::int32_t setFilterParam(const host::HostView& host, const std::string& arguments,
                            const std::function<int(std::string_view)>& sendLine);

}  // namespace telectl
