// The error codes a command answers with ("-ERR <code> <message>"): each is the negative index of its message.
// This table is the one place they are named; the Python client's table is tested against it.
#pragma once

#include <cstdint>

namespace telectl {

// X(name, index, message): the name is the code's name in C++ (kName) and in the Python client (UPPER_SNAKE).
#define TELECTL_ERROR_CODES(X)                                                         \
    X(Error, 1, "ERROR")                                                               \
    X(UnknownCommand, 2, "UNKNOWN COMMAND")                                            \
    X(DeviceIdMissing, 3, "DEVICE ID MISSING")                                         \
    X(ParameterMissing, 4, "PARAMETER MISSING")                                        \
    X(InvalidDeviceId, 5, "INVALID DEVICE ID")                                         \
    X(InvalidParameter, 6, "INVALID PARAMETER")                                        \
    X(DeviceIdOutOfRange, 7, "DEVICE ID OUT OF RANGE")                                 \
    X(ParameterOutOfRange, 8, "PARAMETER OUT OF RANGE")                                \
    X(VariableMissing, 9, "VARIABLE MISSING")                                          \
    X(InvalidVariable, 10, "INVALID VARIABLE")                                         \
    X(ValueMissing, 11, "VALUE MISSING")                                               \
    X(InvalidValue, 12, "INVALID VALUE")                                               \
    X(CannotChangeValue, 13, "CANNOT CHANGE VALUE")                                    \
    X(ErrorChangingVariable, 14, "ERROR CHANGING VARIABLE")                            \
    X(NoSwitch, 15, "NO SWITCH FOR THIS DEVICE")                                       \
    X(CouldNotSwitch, 16, "COULD NOT SWITCH DEVICE")                                   \
    X(FunctionNotFound, 17, "FUNCTION NOT FOUND")                                      \
    X(InvalidFunctionFormat, 18, "INVALID FORMAT OF FUNCTION")                         \
    X(FrameFileNotFound, 19, "FRAME FILE NOT FOUND")                                   \
    X(NoFrame, 20, "FILE OUTPUT DISABLED OR NO FRAMES CAPTURED")                       \
    X(Base64Error, 21, "BASE64 CONVERTION ERROR")                                      \
    X(DacsLoadDeferred, 22, "CANNOT LOAD DACS NOW, DACS WILL BE LOADED WHEN POSSIBLE") \
    X(DacsSaveDeferred, 23, "CANNOT SAVE DACS NOW, DACS WILL BE SAVED WHEN POSSIBLE")  \
    X(InvalidParameterIndex, 24, "INVALID PARAMETER INDEX")                            \
    X(InvalidFilterIndex, 25, "INVALID FILTER INDEX")

/// The codes as commands return them: 0 is success, every error negative (plain integers, as handlers return them).
inline constexpr int32_t kOk = 0;
#define TELECTL_ERROR_CODE(name, index, message) inline constexpr int32_t k##name = -(index);
TELECTL_ERROR_CODES(TELECTL_ERROR_CODE)
#undef TELECTL_ERROR_CODE

}  // namespace telectl
