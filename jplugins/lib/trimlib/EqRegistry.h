#pragma once

// eqRegistry: the library's map from host device id to its Equalization object. Objects are created and freed
// only while no call for any device runs, so the concurrent start, abort and parameter calls only read it.

#include <cstdint>

#include "jplugins/lib/trimlib/Equalization.h"

namespace trimlib::eqRegistry {

/// A new object under deviceId; an earlier object of that id is deleted. 0.
std::int32_t create(std::int32_t deviceId);

/// Removes and deletes the object of deviceId, if any. 0.
std::int32_t free(std::int32_t deviceId);

/// The object of deviceId, or null.
Equalization* find(std::int32_t deviceId);

/// Number of objects (for tests).
std::size_t size();

}  // namespace trimlib::eqRegistry
