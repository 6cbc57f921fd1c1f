#pragma once

// The host's device record as Java hands it over: a 64-bit value holding the record's address. Its first
// pointer-sized word points to a table of host operations int(*)(void*), its second word is their argument.

#include <jni.h>

namespace loaderlib {

inline constexpr int kHostClose = 0;   // the host lets go of its connection to the readout interface
inline constexpr int kHostReopen = 1;  // the host takes it back

// Calls operation `index` of the record's table with the record's argument and returns its result. A record
// address of 0, or a record without a table or without that operation, gives -1 instead of a crash.
int callHostOperation(jlong recordAddress, int index);

}  // namespace loaderlib
