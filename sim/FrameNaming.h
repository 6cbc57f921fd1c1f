// Where the host writes the frame files of an acquisition: the names follow the host's one naming rule
// (host/FrameFileName.h), which plug-ins rebuild to find the last frame; here they become paths of this machine.
#pragma once

#include <filesystem>
#include <string>

#include "host/FrameFileName.h"

namespace sim {

/// A host path for this machine's file system: backslashes become directory separators.
std::filesystem::path localPath(const std::string& hostPath);

}  // namespace sim
