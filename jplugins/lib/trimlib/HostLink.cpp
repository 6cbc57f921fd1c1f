#include "jplugins/lib/trimlib/HostLink.h"

#include <atomic>
#include <string>

namespace trimlib {

namespace {
// Written by initialize on one Java thread, read by runs on others.
std::atomic<const host::HostTable*> g_table{nullptr};
}  // namespace

void setHostTable(const host::HostTable* table) {
    g_table.store(table, std::memory_order_release);
}

host::HostView hostApi() {
    return host::HostView(g_table.load(std::memory_order_acquire));
}

bool hasHostTable() {
    return g_table.load(std::memory_order_acquire) != nullptr;
}

void logError(const host::HostView& api, const char* message) {
    const std::string quoted = std::string("\"") + message + "\"";
    api.logMessage("TrimLib", quoted.c_str(), 0);
}

}  // namespace trimlib
