// Where the host writes the frame files of an acquisition: the raw output file name numbered with the repetition
// and the frame, in file-suffix or separated-directory form. Plug-ins rebuild exactly these names to find the
// last frame, so the rules are kept literally (a backslash is the host's directory separator).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "host/HostApi.h"

namespace sim {

/// Decimal digits of n; 0 has one.
std::uint32_t decimalDigits(std::uint32_t n);

/// base without its extension, infix, number zero-padded to width (a minus sign counts in the width), suffix, then
/// the extension. The extension starts at the last '.' that follows the last backslash.
std::string numberedName(const std::string& base, long long number, std::uint32_t width, const std::string& infix,
                         const std::string& suffix);

/// A frame name with its last three characters replaced by "png" (names of up to two characters stay as they are).
std::string pictureName(const std::string& frameName);

/// A host path for this machine's file system: backslashes become directory separators.
std::filesystem::path localPath(const std::string& hostPath);

class FrameNamer {
public:
    FrameNamer(const std::string& fileName, const host::AcqPars& acq, const host::AcqRepeat& repeat,
               const host::RepOutputPars& output);

    std::string frameName(std::uint32_t repetition, std::uint32_t frame) const;
    std::uint32_t repeatDigits() const { return repeatDigits_; }

private:
    std::string fileName_;
    std::string dir_;   // separated directories: the name up to and with its last backslash
    std::string base_;  // separated directories: a backslash and the rest
    bool repeatEnabled_;
    bool separatedDirs_;
    bool framesSuffix_;  // AcqType 0 (Frames) adds "_" after the repetition number
    std::uint32_t repeatDigits_;
    std::uint32_t frameWidth_;
};

}  // namespace sim
