// Base64 text of the last-frame picture sent on the command port.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace telectl {

/// Standard alphabet with "=" padding; a line feed after every 20 complete 3-byte groups (80 characters),
/// none after a final incomplete group. Encoded in one pass into one preallocated string.
std::string encodeBase64(const std::uint8_t* data, std::size_t size);

/// Length of encodeBase64's result for size input bytes.
std::size_t base64Length(std::size_t size);

/// Writes the base64Length(size) characters of encodeBase64 to out and returns their number. Pieces of a larger
/// input whose sizes, all but the last, are multiples of 60 bytes encode to consecutive parts of the whole text.
std::size_t encodeBase64To(const std::uint8_t* data, std::size_t size, char* out);

}  // namespace telectl
