/*
 * Maps the host's element type codes to names, sizes and value ranges, and converts arrays of such
 * elements between raw memory and text. parseValues sends BOOL to parseBool and copies text for
 * the character types. For numbers it reads one element after another with the NumberText
 * scanners, each starting where the previous one ended. formatValues copies characters, or appends
 * one snprintf field per element and stops at the first field that does not fit. Elements are read
 * and written through memcpy at index*sizeof(T), so the buffers need no particular alignment.
 */
#include "plugins/telectl/protocol/ValueType.h"

#include <cctype>
#include <cfloat>
#include <cstdio>
#include <cstring>

#include "plugins/telectl/protocol/NumberText.h"

namespace telectl {

namespace {

// Indexed by type code; the last entry serves every code outside the table.
constexpr const char* kNames[] = {"BOOL", "CHAR", "UCHAR", "BYTE",   "I16",    "U16",
                                  "I32",  "U32",  "FLOAT", "DOUBLE", "STRING", "UKNOWN"};
// Only codes up to kTypeString have a size here, so every lookup goes through knownType first.
// BOOL elements are stored as 4-byte integers.
constexpr int32_t kSizes[] = {4, 1, 1, 1, 2, 2, 4, 4, 4, 8, 4};

bool knownType(int32_t type) {
    return type >= 0 && type <= kTypeString;
}

// The word must be given in lower case: only the text side is folded. Text that ends before the
// word is a mismatch.
bool startsWithNoCase(const char* text, const char* word) {
    for (; *word != '\0'; ++text, ++word) {
        if (*text == '\0') return false;
        if (std::tolower(static_cast<unsigned char>(*text)) != *word) return false;
    }
    return true;
}

template <typename T>
void store(void* dest, int32_t index, T value) {
    std::memcpy(static_cast<char*>(dest) + static_cast<size_t>(index) * sizeof(T), &value, sizeof(T));
}

template <typename T>
T load(const void* src, int32_t index) {
    T value;
    std::memcpy(&value, static_cast<const char*>(src) + static_cast<size_t>(index) * sizeof(T), sizeof(T));
    return value;
}

int32_t parseBool(void* dest, int32_t count, const char* text) {
    const char* end = nullptr;
    int32_t probe = 0;
    // The probe picks the form: text that starts with a number (after white space) is read as
    // numbers, anything else as the words TRUE and FALSE.
    if (detail::scanLong32(text, &end, probe)) {
        // Numeric form: a missing number stores 0 without an error.
        const char* p = text;
        for (int32_t i = 0; i < count; ++i) {
            int32_t value = 0;
            // When a number is missing, 0 is stored and p stays put, so "1" with count 3 stores 1,
            // 0, 0.
            if (detail::scanLong32(p, &end, value)) p = end;
            store<int32_t>(dest, i, value);
        }
        return 0;
    }
    // Word form; elements for which the text ran out keep their value.
    const char* p = text;
    const char* textEnd = text + std::strlen(text);
    for (int32_t i = 0; i < count && *p != '\0'; ++i) {
        if (startsWithNoCase(p, "false")) {
            store<int32_t>(dest, i, 0);
        } else if (startsWithNoCase(p, "true")) {
            store<int32_t>(dest, i, 1);
        } else {
            return -1;
        }
        // Advances five characters whatever the word was, so after "true" the following character
        // is skipped too. "true false" lands on "false", while "truefalse" lands on "alse" and
        // fails.
        p = (textEnd - p > 5) ? p + 5 : textEnd;
        while (*p == ' ') ++p;
    }
    return 0;
}

}  // namespace

const char* typeName(int32_t type) {
    return (type >= 0 && type <= kTypeUnknown) ? kNames[type] : kNames[kTypeUnknown];
}

int32_t typeSize(int32_t type) {
    return knownType(type) ? kSizes[type] : 0;
}

ValueRange typeRange(int32_t type) {
    switch (type) {
        case kTypeBool:
            return {0, 1};
        case kTypeChar:
            return {-128, 127};
        case kTypeUChar:
        case kTypeByte:
            return {0, 255};
        case kTypeI16:
            return {-32768, 32767};
        case kTypeU16:
            return {0, 65535};
        case kTypeI32:
            return {-2147483648.0, 2147483647.0};
        case kTypeU32:
            return {0, 4294967295.0};
        case kTypeFloat:
            return {FLT_MIN, FLT_MAX};
        case kTypeDouble:
            return {DBL_MIN, DBL_MAX};
        default:
            return {0, 0};
    }
}

int32_t parseValues(int32_t type, void* dest, int32_t count, const char* text) {
    if (!knownType(type)) return -1;
    if (text == nullptr) text = "";
    // A count of zero or less returns success without touching dest.
    if (count <= 0) return 0;
    switch (type) {
        case kTypeBool:
            return parseBool(dest, count, text);
        case kTypeChar:
        case kTypeUChar:
        case kTypeString:
            // strncpy pads with zero bytes when the text is shorter than count, and writes no
            // terminator when the text is count characters or longer.
            std::strncpy(static_cast<char*>(dest), text, static_cast<size_t>(count));
            return 0;
        default:
            break;
    }
    const char* p = text;
    const char* end = nullptr;
    for (int32_t i = 0; i < count; ++i) {
        bool ok = false;
        switch (type) {
            case kTypeByte:
            case kTypeI16:
            case kTypeI32: {
                int32_t value = 0;
                ok = detail::scanLong32(p, &end, value);
                if (!ok) value = 0;
                // The cast keeps only the low bits, so for BYTE "300" is stored as 44 and "-1" as
                // 255.
                if (type == kTypeByte) store<uint8_t>(dest, i, static_cast<uint8_t>(value));
                if (type == kTypeI16) store<int16_t>(dest, i, static_cast<int16_t>(value));
                if (type == kTypeI32) store<int32_t>(dest, i, value);
                break;
            }
            case kTypeU16:
            case kTypeU32: {
                uint32_t value = 0;
                ok = detail::scanULong32(p, &end, value);
                if (!ok) value = 0;
                // scanULong32 gives 0xFFFFFFFF for "-1", which U16 stores as 65535.
                if (type == kTypeU16) store<uint16_t>(dest, i, static_cast<uint16_t>(value));
                if (type == kTypeU32) store<uint32_t>(dest, i, value);
                break;
            }
            default: {  // FLOAT, DOUBLE
                double value = 0.0;
                while (*p != '\0' && std::isspace(static_cast<unsigned char>(*p))) ++p;
                ok = detail::scanReal(p, &end, value, true);
                if (!ok) value = 0.0;
                if (type == kTypeFloat) store<float>(dest, i, static_cast<float>(value));
                if (type == kTypeDouble) store<double>(dest, i, value);
                break;
            }
        }
        if (!ok) return -1;
        // The next element is read where this one ended. The integer scanners skip white space, so
        // blanks separate elements, but "1,2" fails on the comma.
        p = end;
    }
    return 0;
}

int32_t formatValues(int32_t type, const void* src, int32_t count, char* buffer, int32_t size, bool fixed) {
    if (size < 1 || buffer == nullptr) return -1;
    // Both ends are terminated before anything else, so every early return leaves an empty,
    // terminated string.
    buffer[size - 1] = '\0';
    buffer[0] = '\0';
    if (!knownType(type) || count <= 0 || src == nullptr) return 0;
    const size_t limit = static_cast<size_t>(size) - 1;  // characters that may be written

    if (type == kTypeChar || type == kTypeUChar) {
        // Copies count raw bytes up to the limit; a zero byte among them ends the visible text
        // early.
        const size_t n = static_cast<size_t>(count) < limit ? static_cast<size_t>(count) : limit;
        std::memcpy(buffer, src, n);
        buffer[n] = '\0';
        return 0;
    }
    if (type == kTypeString) {
        const char* s = static_cast<const char*>(src);
        size_t n = 0;
        while (n < limit && s[n] != '\0') ++n;
        std::memcpy(buffer, s, n);
        buffer[n] = '\0';
        return 0;
    }

    size_t pos = 0;
    for (int32_t i = 0; i < count; ++i) {
        char* out = buffer + pos;
        // room includes the terminator byte, and snprintf returns the length it wanted. With size
        // 8, "TRUE " takes 5 bytes; "FALSE " then needs 6 with room 3, so the buffer ends as "TRUE
        // FA".
        const size_t room = static_cast<size_t>(size) - pos;
        int n = 0;
        switch (type) {
            case kTypeBool:
                n = std::snprintf(out, room, "%s ", load<int32_t>(src, i) != 0 ? "TRUE" : "FALSE");
                break;
            case kTypeByte:
                n = std::snprintf(out, room, "%d ", static_cast<int>(load<uint8_t>(src, i)));
                break;
            case kTypeI16:
                n = std::snprintf(out, room, "%hd ", load<int16_t>(src, i));
                break;
            case kTypeU16:
                n = std::snprintf(out, room, "%hu ", load<uint16_t>(src, i));
                break;
            case kTypeI32:
                n = std::snprintf(out, room, "%d ", load<int32_t>(src, i));
                break;
            case kTypeU32:
                n = std::snprintf(out, room, "%u ", load<uint32_t>(src, i));
                break;
            case kTypeFloat:
                // "%.5g" keeps 5 significant digits, so 1/3 is written as "0.33333 ".
                n = std::snprintf(out, room, fixed ? "%f " : "%.5g ", static_cast<double>(load<float>(src, i)));
                break;
            default:  // DOUBLE
                n = std::snprintf(out, room, fixed ? "%f " : "%.5g ", load<double>(src, i));
                break;
        }
        if (n < 0 || static_cast<size_t>(n) >= room) break;  // cut off; snprintf left it terminated
        pos += static_cast<size_t>(n);
    }
    return 0;
}

}  // namespace telectl
