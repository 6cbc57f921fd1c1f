// The simulated host's operations, listed once: a row per table word naming its slot, its name and the C function
// the word holds, generated from the SimHost method it calls. The function table, failure injection and the
// journal read these rows, so adding an operation is a row (HostOperations.cpp) and its method.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "host/HostApi.h"

namespace sim {

struct HostOperation {
    host::Op slot;
    const char* name;  // as HostView names it; the name failure injection and the journal use
    host::Word word;   // the C function of the host's convention that the table word holds
    /// Calls the word with zero and null arguments: only safe while a failure is injected into the operation, for
    /// tests that reach every row through the table.
    std::int32_t (*probe)();
};

/// Every row, in slot order.
std::span<const HostOperation> hostOperations();
/// The row of a name; null for a name no row has.
const HostOperation* findHostOperation(std::string_view name);
/// The row of a slot that has one (a slot without a row is a programming error: std::out_of_range).
const HostOperation& hostOperation(host::Op slot);

}  // namespace sim
