#include "jplugins/lib/loaderlib/HostDeviceRecord.h"

#include <cstdint>

namespace loaderlib {

int callHostOperation(jlong recordAddress, int index) {
    using HostOperation = int (*)(void*);
    // In a 32-bit process only the low half of the value is the address; the cast through uintptr_t keeps
    // exactly the pointer-sized part.
    auto* record = reinterpret_cast<void* const*>(static_cast<std::uintptr_t>(recordAddress));
    if (record == nullptr) return -1;
    auto* operations = reinterpret_cast<const HostOperation*>(record[0]);
    if (operations == nullptr || operations[index] == nullptr) return -1;
    return operations[index](record[1]);
}

}  // namespace loaderlib
