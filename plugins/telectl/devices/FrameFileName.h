// The name of the picture file the host writes for a frame, rebuilt from a device's output settings, and
// reading that picture as base64 text for "getlastframe".
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "host/FrameFileName.h"

namespace telectl {

/// The picture of the last completed frame (frame lastFrameAcqIndex - 1 of repetition lastFrameRepetition, both
/// wrapping like the host's 32-bit counters: index 0 gives frame -1) of a run named by `naming`, or nothing when raw
/// file output is disabled.
std::optional<std::string> frameFileName(bool rawOutputEnabled, const host::FrameNaming& naming,
                                         std::uint32_t lastFrameAcqIndex, std::uint32_t lastFrameRepetition);

/// What a picture must be to be sent.
struct PictureChecks {
    /// Its PNG signature, and an IEND chunk at its end (the host may still be writing it, or a full disk cut it).
    bool wholePng = false;
    /// Last written no earlier than this, less a tolerance for coarse file times (else it is an earlier run's; one
    /// written since is told apart by the host's report of the frames it could not write).
    std::optional<std::filesystem::file_time_type> notBefore;
};

/// Reads the whole file and encodes it with encodeBase64. Returns 0, -19 when the name is empty or names
/// nothing that opens as a file (missing, a directory, unreadable) or a file that fails the checks, or -21 when
/// the text would be empty (an empty file, or a size that cannot be determined). out is empty on failure. The
/// caller logs failures.
std::int32_t readFrameAsBase64(const std::string& name, std::string& out, const PictureChecks& checks = {});

}  // namespace telectl
