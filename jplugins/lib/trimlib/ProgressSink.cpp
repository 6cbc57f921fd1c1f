/*
 * Keeps the default progress sink in an atomic pointer, so setting and reading it across threads
 * is well defined.
 */
#include "jplugins/lib/trimlib/ProgressSink.h"

#include <atomic>

namespace trimlib {

namespace {
// Starts null (no sink); the pointer is only stored, never deleted here.
std::atomic<ProgressSink*> g_default{nullptr};
}

void setDefaultProgressSink(ProgressSink* sink) {
    g_default.store(sink);
}

ProgressSink* defaultProgressSink() {
    return g_default.load();
}

}  // namespace trimlib
