/*
 * Turns a host path into a local one by replacing each backslash with a forward slash.
 */
#include "sim/FrameNaming.h"

#include <algorithm>

namespace sim {

std::filesystem::path localPath(const std::string& hostPath) {
    std::string text = hostPath;
    std::replace(text.begin(), text.end(), '\\', '/');
    return text;
}

}  // namespace sim
