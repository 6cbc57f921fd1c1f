// Strict reading of a number that is the whole of a text: decimal integers (a leading '-' for signed types only) or
// from_chars' general floating form; no blanks, no '+', nothing left over, and the value must fit the type.
#pragma once

#include <charconv>
#include <optional>
#include <string_view>

namespace platform {

template <class T>
std::optional<T> parseWhole(std::string_view text) {
    T value{};
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (ec != std::errc() || ptr != end) return std::nullopt;
    return value;
}

}  // namespace platform
