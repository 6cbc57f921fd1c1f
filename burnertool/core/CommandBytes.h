// The command field's text as the bytes sent to the device.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace burner {

// At most this many characters of the field are sent.
inline constexpr std::size_t kMaxCommandLength = 255;

// Converts the first 255 characters left to right: a character other than '\' is its own byte; '\' and one or two
// hexadecimal digits is the byte of that value ("\01", "\4A", "\7z" = 0x07 'z'); '\' and any other character is
// that character ("\\" sends one backslash); a '\' at the very end is a zero byte.
std::vector<std::uint8_t> commandBytes(std::string_view text);

}  // namespace burner
