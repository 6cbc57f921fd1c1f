#include "jplugins/lib/trimlib/EqRegistry.h"

#include <map>
#include <memory>

namespace trimlib::eqRegistry {

namespace {
// Never destroyed: a Java thread may still be inside a run while the process exits, so objects left at unload
// are not deleted under it.
std::map<std::int32_t, std::unique_ptr<Equalization>>& registry() {
    static auto* map = new std::map<std::int32_t, std::unique_ptr<Equalization>>();
    return *map;
}
}  // namespace

std::int32_t create(std::int32_t deviceId) {
    registry()[deviceId] = std::make_unique<Equalization>(deviceId);
    return 0;
}

std::int32_t free(std::int32_t deviceId) {
    registry().erase(deviceId);
    return 0;
}

Equalization* find(std::int32_t deviceId) {
    auto it = registry().find(deviceId);
    return it == registry().end() ? nullptr : it->second.get();
}

std::size_t size() {
    return registry().size();
}

}  // namespace trimlib::eqRegistry
