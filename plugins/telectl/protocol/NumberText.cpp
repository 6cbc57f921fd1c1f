/*
 * Converts single numbers between text and values. All integer readers go through scanDigits,
 * which skips white space, takes one sign and builds a magnitude that saturates instead of
 * wrapping. scanLong32, scanULong32 and readUnsigned then clamp, wrap or reject that magnitude to
 * fit 32 bits. Real numbers go through scanReal, which handles the sign itself and hands the rest
 * to std::from_chars; readReal skips white space first and accepts no special values. Each
 * default-value reader calls its failure-flag form.
 */
#include "plugins/telectl/protocol/NumberText.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <locale>
#include <sstream>
#include <system_error>

namespace telectl {

namespace {

bool isSpace(char c) {
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

const char* skipSpace(const char* p) {
    while (*p != '\0' && isSpace(*p)) ++p;
    return p;
}

// Reads sign and digits; magnitude saturates at 2^64-1. Returns false when no digit follows the sign.
bool scanDigits(const char* text, const char** end, bool& negative, uint64_t& magnitude, bool& overflow) {
    const char* p = skipSpace(text);
    negative = false;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        ++p;
    }
    if (!isDigit(*p)) return false;
    magnitude = 0;
    overflow = false;
    for (; isDigit(*p); ++p) {
        const uint64_t digit = static_cast<uint64_t>(*p - '0');
        // Tests whether magnitude*10+digit would exceed 2^64-1 without computing it. For example,
        // 1844674407370955161 followed by the digit 5 still fits (18446744073709551615), but
        // followed by 6 it overflows. After an overflow the loop still consumes the remaining
        // digits, so *end lands past the whole number while the magnitude stays saturated.
        if (magnitude > (std::numeric_limits<uint64_t>::max() - digit) / 10) {
            overflow = true;
            magnitude = std::numeric_limits<uint64_t>::max();
        } else if (!overflow) {
            magnitude = magnitude * 10 + digit;
        }
    }
    *end = p;
    return true;
}

}  // namespace

namespace detail {

bool scanLong32(const char* text, const char** end, int32_t& value) {
    bool negative = false, overflow = false;
    uint64_t magnitude = 0;
    if (text == nullptr || !scanDigits(text, end, negative, magnitude, overflow)) return false;
    if (negative) {
        // -2147483648 is the only magnitude of 2^31 or more that is exact; anything larger,
        // including a saturated magnitude, clamps to it as well.
        value = magnitude >= 2147483648ull ? std::numeric_limits<int32_t>::min() : -static_cast<int32_t>(magnitude);
    } else {
        value = magnitude >= 2147483647ull ? std::numeric_limits<int32_t>::max() : static_cast<int32_t>(magnitude);
    }
    return true;
}

bool scanULong32(const char* text, const char** end, uint32_t& value) {
    bool negative = false, overflow = false;
    uint64_t magnitude = 0;
    if (text == nullptr || !scanDigits(text, end, negative, magnitude, overflow)) return false;
    if (magnitude > 0xFFFFFFFFull) {
        value = 0xFFFFFFFFu;
    } else {
        const uint32_t m = static_cast<uint32_t>(magnitude);
        // A minus sign negates modulo 2^32, so "-1" gives 0xFFFFFFFF. A magnitude above the range
        // gives 0xFFFFFFFF whatever the sign.
        value = negative ? static_cast<uint32_t>(0u - m) : m;
    }
    return true;
}

bool scanReal(const char* text, const char** end, double& value, bool allowSpecial) {
    if (text == nullptr) return false;
    const char* p = text;
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        ++p;
    }
    // from_chars is locale independent and never reads hexadecimal in the general format; it rejects a leading
    // '+' and accepts inf/nan, so both are handled here.
    const bool decimalStart = isDigit(*p) || (*p == '.' && isDigit(p[1]));
    if (!decimalStart && !allowSpecial) return false;
    // A second sign, as in "+-1", is rejected here because from_chars itself would accept the '-'.
    if (*p == '+' || *p == '-') return false;
    const char* last = p;
    while (*last != '\0') ++last;
    double parsed = 0.0;
    const auto result = std::from_chars(p, last, parsed, std::chars_format::general);
    // from_chars reports values beyond the double range (for example "1e999") as an error, so they
    // count as no number.
    if (result.ec != std::errc()) return false;
    // Text that does not start with a digit or point was let through only for "inf" or "nan"; any
    // other result is refused.
    if (!decimalStart && !std::isnan(parsed) && !std::isinf(parsed)) return false;
    value = negative ? -parsed : parsed;
    *end = result.ptr;
    return true;
}

}  // namespace detail

bool readInt(const char* text, int32_t& out) {
    const char* end = nullptr;
    int32_t value = 0;
    if (!detail::scanLong32(text, &end, value)) return false;
    out = value;
    return true;
}

int32_t readInt(const char* text, const int32_t& defaultValue) {
    int32_t value = defaultValue;
    return readInt(text, value) ? value : defaultValue;
}

bool readReal(const char* text, double& out) {
    if (text == nullptr) return false;
    const char* end = nullptr;
    double value = 0.0;
    // Passes allowSpecial as false, so "inf" and "nan" already fail at the decimal-start check.
    if (!detail::scanReal(skipSpace(text), &end, value, false)) return false;
    out = value;
    return true;
}

double readReal(const char* text, const double& defaultValue) {
    double value = defaultValue;
    return readReal(text, value) ? value : defaultValue;
}

bool readUnsigned(const char* text, uint32_t max, uint32_t& out) {
    const char* end = nullptr;
    bool negative = false, overflow = false;
    uint64_t magnitude = 0;
    if (text == nullptr || !scanDigits(text, &end, negative, magnitude, overflow)) return false;
    // A saturated magnitude exceeds every 32-bit max, so very long digit strings fail instead of
    // wrapping.
    if (magnitude > max) return false;
    const uint32_t value = static_cast<uint32_t>(magnitude);
    // "-0" stores 0 even under a narrow max, because only a non-zero value needs a negative form.
    if (negative && value != 0) {
        if (max < 0xFFFFFFFFu) return false;
        out = 0u - value;
    } else {
        out = value;
    }
    return true;
}

std::string writeInt(int64_t value) {
    return std::to_string(value);
}

std::string writeReal(double value) {
    std::ostringstream out;
    // Forces the classic locale so the decimal point is '.' whatever the global locale is.
    out.imbue(std::locale::classic());
    out << value;
    return out.str();
}

std::string writeFixed(double value, int digits) {
    if (!std::isfinite(value)) return {};
    if (digits < 0) digits = 0;
    if (digits > 40) digits = 40;
    // With at most 40 digits, the widest result is DBL_MAX: 309 integer digits, a sign, a point
    // and 40 decimals make 351 characters, which fits in 400.
    char buffer[400];
    const int n = std::snprintf(buffer, sizeof buffer, "%.*f", digits, value);
    if (n < 0 || n >= static_cast<int>(sizeof buffer)) return {};
    return std::string(buffer, static_cast<size_t>(n));
}

}  // namespace telectl
