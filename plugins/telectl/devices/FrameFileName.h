// The name of the picture file the host writes for a frame, rebuilt from a device's output settings, and
// reading that picture as base64 text for "getlastframe".
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "host/HostApi.h"

namespace telectl {

/// File names are built as in a 512-byte buffer: longer results are cut to this many characters.
constexpr std::size_t kMaxFrameFileName = 511;

/// Number of decimal digits of n; 0 has one digit.
std::uint32_t digits(std::uint32_t n);

/// base without its extension, then infix, number zero-padded to width (a minus sign counts within the width:
/// -1 at width 3 is "-01"), suffix and the extension. The extension starts at the last "." of base when that
/// comes after the last backslash. Cut to kMaxFrameFileName characters.
std::string numbered(std::string_view base, long long number, int width, std::string_view infix,
                     std::string_view suffix);

/// What a start records for later frame file names.
struct FrameFilePieces {
    std::uint32_t repeatDigits = 4;  // width of the repetition number
    std::string lastFrameBase;
    std::string lastFrameDir;  // only used with separated repetition directories
};

/// The pieces computed at every acquisition start from the repetition settings and the raw output file name.
FrameFilePieces frameFilePieces(const host::RepOutputPars& repOutput, const host::AcqRepeat& repeat,
                                const std::string& rawOutputFileName);

/// The picture file of the last completed frame, or nothing when raw file output is disabled.
/// lastFrameAcqIndex and lastFrameRepetition wrap like the host's 32-bit counters: index 0 gives frame -1.
std::optional<std::string> frameFileName(bool rawOutputEnabled, const host::AcqPars& acq, const host::AcqRepeat& repeat,
                                         const host::RepOutputPars& repOutput, std::uint32_t lastFrameAcqIndex,
                                         std::uint32_t lastFrameRepetition, const FrameFilePieces& pieces);

/// What a picture must be to be sent.
struct PictureChecks {
    /// Its PNG signature, and an IEND chunk at its end (the host may still be writing it, or a full disk cut it).
    bool wholePng = false;
    /// Last written no earlier than this, less a tolerance for coarse file times (else it is an earlier run's).
    std::optional<std::filesystem::file_time_type> notBefore;
};

/// Reads the whole file and encodes it with encodeBase64. Returns 0, -19 when the name is empty or names
/// nothing that opens as a file (missing, a directory, unreadable) or a file that fails the checks, or -21 when
/// the text would be empty (an empty file, or a size that cannot be determined). out is empty on failure. The
/// caller logs failures.
std::int32_t readFrameAsBase64(const std::string& name, std::string& out, const PictureChecks& checks = {});

}  // namespace telectl
