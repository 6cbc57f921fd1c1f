// One entry of a device's variable table: where the value lives, how it is typed and what must follow when a
// client changes it.
#pragma once

#include <cstdint>
#include <string>

#include "plugins/telectl/devices/ParameterBlocks.h"
#include "plugins/telectl/protocol/ValueType.h"

namespace telectl {

/// What the record does after setval changed a value; the record runs it under its lock.
struct ChangeAction {
    enum Kind : uint8_t {
        None,
        SendBlock,          // the block's Set function
        SelectFilterChain,  // rebuild the chain table, pick the chain by name, send FiltOutput
        SaveConstants,      // the device's constants into telectl.ini
        SaveDacs,           // the savedacs operation
    };
    Kind kind = None;
    BlockId block = BlockId::AcqPars;  // for SendBlock

    friend bool operator==(const ChangeAction&, const ChangeAction&) = default;
};

struct DeviceVariable {
    /// BOOL and I32: int32_t; U16: uint16_t; DOUBLE: double; UCHAR and STRING: std::string. Unused for the
    /// hardware items (type UKNOWN), which live in the host and are addressed by hwIndex.
    int32_t type = kTypeUnknown;
    void* location = nullptr;
    int32_t hwIndex = -1;
    double minimum = 0.0;
    double maximum = 0.0;
    /// I32: a value outside minimum .. maximum is refused (-12) rather than sent to the host.
    bool rangeChecked = false;
    bool editable = true;
    std::string description;
    ChangeAction change;
};

}  // namespace telectl
