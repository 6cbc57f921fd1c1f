// Reading and writing single numbers as text, the same way everywhere in the plug-in.
#pragma once

#include <cstdint>
#include <string>

namespace telectl {

// Each reader comes in two forms: with a default value (a literal or a const value) it returns the number or the
// default; with a modifiable variable it is the failure-flag form, storing into it and returning whether a number
// was read. So `x = readInt(text, x)` does NOT keep x as default: write `readInt(text, x)` for that.

/// Skips leading white space, reads an optional sign and decimal digits; trailing text is ignored.
/// Values beyond the 32-bit range are clamped. Returns defaultValue when no number can be read.
int32_t readInt(const char* text, const int32_t& defaultValue);
/// As above; returns false (and leaves out unchanged) when no number can be read.
bool readInt(const char* text, int32_t& out);

/// Decimal real number (sign, digits, point, exponent), leading white space skipped, trailing text ignored.
/// Infinity, NaN, hexadecimal forms and values beyond the double range count as "no number".
double readReal(const char* text, const double& defaultValue);
bool readReal(const char* text, double& out);

/// Unsigned decimal as a text stream extracts it: leading white space, an optional sign, digits; trailing text
/// ignored. A minus wraps modulo 2^32 where `max` is the full 32-bit range and fails below it (a narrower setting
/// has no negative form). No digit, or a magnitude above `max`, fails and leaves out unchanged.
bool readUnsigned(const char* text, uint32_t max, uint32_t& out);

/// Signed decimal, no padding.
std::string writeInt(int64_t value);
/// What a default-formatted text stream writes: 6 significant digits, the shorter of fixed and exponent form.
std::string writeReal(double value);
/// Fixed notation with `digits` digits after the point (negative counts as 0); empty when the value is not finite.
std::string writeFixed(double value, int digits);

namespace detail {
/// Reads a decimal double at `text` (no white space skipping). On success stores the value, sets `end` past the
/// number and returns true. With allowSpecial, "inf"/"infinity"/"nan" are accepted too.
bool scanReal(const char* text, const char** end, double& value, bool allowSpecial);
/// Reads a signed decimal integer (white space skipped) with the range of a 32-bit long; false when no digit.
bool scanLong32(const char* text, const char** end, int32_t& value);
/// Reads an unsigned decimal integer (white space skipped, a sign allowed) with the range of a 32-bit unsigned
/// long: a minus sign negates modulo 2^32, values beyond the range give 0xFFFFFFFF.
bool scanULong32(const char* text, const char** end, uint32_t& value);
}  // namespace detail

}  // namespace telectl
