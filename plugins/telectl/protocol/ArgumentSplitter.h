// The two argument splitters the command handlers share.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace telectl {

/// The non-empty pieces of text between runs of delimiter characters, in order.
std::vector<std::string> splitTokens(std::string_view text, std::string_view delimiters);

/// splitTokens, then each piece trimmed of blanks (0x20), and pieces between a piece that starts with a double
/// quote and one that ends with a double quote joined back with the first delimiter character, quotes removed.
/// An opening quote without a closing one drops the text it collected. A piece that is a lone double quote opens
/// a quoted argument (when inside one, it closes it).
std::vector<std::string> splitArguments(std::string_view text, std::string_view delimiters);

}  // namespace telectl
