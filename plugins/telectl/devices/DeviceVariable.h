// One entry of a device's variable table: where the value lives, how it is typed and what happens when a
// client changes it.
#pragma once

#include <cstdint>
#include <string>

#include "plugins/telectl/protocol/ValueType.h"

namespace telectl {

class DeviceRecord;

/// Run after setval changed a value; non-zero means the host refused it.
using ChangeAction = int32_t (DeviceRecord::*)();

struct DeviceVariable {
    /// BOOL and I32: int32_t; U16: uint16_t; DOUBLE: double; UCHAR and STRING: std::string. Unused for the
    /// hardware items (type UKNOWN), which live in the host and are addressed by hwIndex.
    int32_t type = kTypeUnknown;
    void* location = nullptr;
    int32_t hwIndex = -1;
    double minimum = 0.0;
    double maximum = 0.0;
    bool editable = true;
    std::string description;
    ChangeAction changeAction = nullptr;
};

}  // namespace telectl
