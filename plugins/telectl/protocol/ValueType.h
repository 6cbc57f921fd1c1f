// The host's element type codes and the conversion of typed arrays to and from text.
#pragma once

#include <cstdint>

#include "host/HostApi.h"

namespace telectl {

/// Element type code of the host's parameters and variables; the values are the host's own codes.
enum ValueType : int32_t {
    kTypeBool = host::kBool,
    kTypeChar = host::kChar,
    kTypeUChar = host::kUChar,
    kTypeByte = host::kByte,
    kTypeI16 = host::kI16,
    kTypeU16 = host::kU16,
    kTypeI32 = host::kI32,
    kTypeU32 = host::kU32,
    kTypeFloat = host::kFloat,
    kTypeDouble = host::kDouble,
    kTypeString = host::kString,
    kTypeUnknown = host::kUnknown,
};

/// Name of the type ("BOOL" ... "STRING"); any other code gives "UKNOWN".
const char* typeName(int32_t type);

/// Bytes per element for codes 0 to 10; 0 for any other code.
int32_t typeSize(int32_t type);

/// Smallest and largest value an element of the type holds (for the real types the smallest positive normal
/// number); 0 and 0 for the text types and unknown codes.
struct ValueRange {
    double minimum = 0.0;
    double maximum = 0.0;
};
ValueRange typeRange(int32_t type);

/// Converts text into `count` elements at dest (count x typeSize bytes; for the character types count bytes).
/// Returns 0 when every element was converted, -1 for an unknown type or a number that cannot be read (the
/// elements before it are stored, the failing one is 0). A null text reads as empty.
int32_t parseValues(int32_t type, void* dest, int32_t count, const char* text);

/// Writes the text of `count` elements at src into buffer, always zero-terminated within size. Numbers and
/// BOOL words are each followed by one blank; output that does not fit is cut and the rest skipped.
/// `fixed` selects "%f" instead of "%.5g" for FLOAT and DOUBLE. Returns -1 only when size < 1.
/// A STRING source must hold a zero byte within size - 1 bytes or be at least that long.
int32_t formatValues(int32_t type, const void* src, int32_t count, char* buffer, int32_t size, bool fixed);

}  // namespace telectl
