#pragma once

#include <cstdint>

namespace trimlib {

/// Writes volts (8 bytes) to the device's hardware item named "HV" (index -1 when it has none): the host's
/// result, or the non-zero result of the item listing.
std::int32_t setBias(std::int32_t deviceId, double volts);

}  // namespace trimlib
