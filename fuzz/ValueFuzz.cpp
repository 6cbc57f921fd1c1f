// Typed values: parseValues of any text into an exactly sized array, formatValues of any element bytes into an
// exactly sized buffer, and the text of whole numbers read back to the same numbers.
//
// Input: type, count, buffer size, flags, then the bytes used as text and as elements.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/FuzzCheck.h"
#include "plugins/telectl/protocol/ValueType.h"

namespace {

using namespace telectl;

bool isText(int32_t type) {
    return type == kTypeChar || type == kTypeUChar || type == kTypeString;
}

// Bytes the element array of `count` elements occupies.
size_t arrayBytes(int32_t type, int32_t count) {
    return isText(type) ? static_cast<size_t>(count) : static_cast<size_t>(count) * typeSize(type);
}

// formatValues into a heap buffer of exactly `size` bytes, so that a write past it is caught.
std::string format(int32_t type, const void* src, int32_t count, int32_t size, bool fixed) {
    std::vector<char> buffer(static_cast<size_t>(size), '\x7f');
    FUZZ_CHECK(formatValues(type, src, count, buffer.data(), size, fixed) == 0);
    const void* zero = std::memchr(buffer.data(), '\0', buffer.size());
    FUZZ_CHECK(zero != nullptr);
    return std::string(buffer.data());
}

template <typename T>
T element(const std::vector<unsigned char>& bytes, int32_t i) {
    T value;
    std::memcpy(&value, bytes.data() + static_cast<size_t>(i) * sizeof(T), sizeof(T));
    return value;
}

// Parse, then format what was parsed.
void parseThenFormat(int32_t type, int32_t count, int32_t size, bool fixed, const std::string& text) {
    const size_t bytes = (typeSize(type) == 0 || count <= 0) ? 1 : arrayBytes(type, count);
    std::vector<unsigned char> dest(bytes, 0);
    const int32_t result = parseValues(type, count > 0 ? dest.data() : nullptr, count, text.c_str());
    FUZZ_CHECK(result == 0 || result == -1);
    if (typeSize(type) == 0) FUZZ_CHECK(result == -1);
    if (typeSize(type) == 0 || count <= 0) return;
    // A STRING element array must hold a terminator within the buffer or be as long as it.
    if (type == kTypeString) dest.resize(std::max(dest.size(), static_cast<size_t>(size)), 0);
    const std::string out = format(type, dest.data(), count, size, fixed);
    FUZZ_CHECK(out.size() < static_cast<size_t>(size));
}

// Format any element bytes; whole numbers must read back unchanged when nothing was cut.
void formatThenParse(int32_t type, int32_t count, int32_t size, bool fixed, const std::uint8_t* data, size_t n) {
    if (typeSize(type) == 0 || count <= 0) {
        unsigned char dummy[8] = {};
        std::vector<char> buffer(static_cast<size_t>(size));
        FUZZ_CHECK(formatValues(type, dummy, count, buffer.data(), size, fixed) == 0);
        FUZZ_CHECK(buffer[0] == '\0');
        return;
    }
    std::vector<unsigned char> src(arrayBytes(type, count), 0);
    std::memcpy(src.data(), data, std::min(n, src.size()));
    if (type == kTypeString) src.resize(std::max(src.size(), static_cast<size_t>(size)), 0);
    const std::string out = format(type, src.data(), count, size, fixed);
    FUZZ_CHECK(out.size() < static_cast<size_t>(size));
    if (isText(type)) {
        FUZZ_CHECK(std::memcmp(out.data(), src.data(), out.size()) == 0);
        return;
    }
    const std::string whole = format(type, src.data(), count, 1 << 16, fixed);
    if (out != whole) {
        FUZZ_CHECK(whole.compare(0, out.size(), out) == 0);  // a cut text is the start of the whole one
        FUZZ_CHECK(out.size() == static_cast<size_t>(size) - 1);
        return;
    }
    // Each number or word is followed by one blank.
    FUZZ_CHECK(!out.empty() && out.back() == ' ');
    std::vector<unsigned char> back(src.size(), 0);
    if (type == kTypeFloat || type == kTypeDouble) {
        // Not the same number (5 significant digits, or 6 decimals), but one close to it of the same kind. The
        // text of a value within the last digit of the largest double reads as out of range.
        for (int32_t i = 0; i < count; ++i) {
            const double v = type == kTypeFloat ? static_cast<double>(element<float>(src, i)) : element<double>(src, i);
            if (std::isfinite(v) && std::fabs(v) > 1.7976e308) return;
        }
        FUZZ_CHECK(parseValues(type, back.data(), count, out.c_str()) == 0);
        for (int32_t i = 0; i < count; ++i) {
            const double v = type == kTypeFloat ? static_cast<double>(element<float>(src, i)) : element<double>(src, i);
            const double w =
                type == kTypeFloat ? static_cast<double>(element<float>(back, i)) : element<double>(back, i);
            if (std::isnan(v)) {
                FUZZ_CHECK(std::isnan(w));
            } else if (std::isinf(v)) {
                FUZZ_CHECK(w == v);
            } else {
                const double tolerance = fixed ? 5.1e-7 + std::fabs(v) * 1e-7 : std::fabs(v) * 1e-4 + 1e-300;
                FUZZ_CHECK(std::fabs(w - v) <= tolerance);
            }
        }
        return;
    }
    FUZZ_CHECK(parseValues(type, back.data(), count, out.c_str()) == 0);
    for (int32_t i = 0; i < count; ++i) {
        switch (type) {
            case kTypeBool:
                FUZZ_CHECK(element<int32_t>(back, i) == (element<int32_t>(src, i) != 0 ? 1 : 0));
                break;
            case kTypeByte:
                FUZZ_CHECK(element<uint8_t>(back, i) == element<uint8_t>(src, i));
                break;
            case kTypeI16:
            case kTypeU16:
                FUZZ_CHECK(element<uint16_t>(back, i) == element<uint16_t>(src, i));
                break;
            default:  // I32, U32
                FUZZ_CHECK(element<uint32_t>(back, i) == element<uint32_t>(src, i));
                break;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 4) return 0;
    // Types 0..10 mostly, sometimes an unknown code; counts up to 64; buffers of 1 to 300 bytes.
    const int32_t type = data[0] < 240 ? data[0] % 11 : static_cast<int32_t>(data[0]) - 250;
    const int32_t count = static_cast<int32_t>(data[1] % 66) - 1;
    const int32_t bufferSize = 1 + static_cast<int32_t>((data[2] | (data[3] & 1) << 8) % 300);
    const bool fixed = (data[3] & 2) != 0;
    const std::string text(reinterpret_cast<const char*>(data) + 4, size - 4);
    if (data[3] & 4) {
        formatThenParse(type, count, bufferSize, fixed, data + 4, size - 4);
    } else {
        parseThenFormat(type, count, bufferSize, fixed, text);
    }
    return 0;
}
