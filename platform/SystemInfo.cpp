#include "platform/SystemInfo.h"

#include <unistd.h>

#include <climits>
#include <cstdlib>

#include "platform/Paths.h"

namespace platform {

std::string computerName() {
    char buffer[256] = {};
    if (gethostname(buffer, sizeof buffer - 1) != 0) return {};
    return buffer;
}

std::optional<std::string> environmentVariable(const char* name) {
    const char* value = std::getenv(name);
    if (!value) return std::nullopt;
    return std::string(value);
}

std::string temporaryDirectory() {
    for (const char* name : {"TEMP", "TMPDIR"}) {
        auto value = environmentVariable(name);
        if (!value || value->empty()) continue;
        std::string dir = *value;
        while (dir.size() > 1 && isPathSeparator(dir.back())) dir.pop_back();
        return dir;
    }
    return "/tmp";
}

}  // namespace platform
