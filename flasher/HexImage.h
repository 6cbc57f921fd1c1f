// Intel HEX loader: reads a firmware file into a flat 64 KiB image. Only the end-of-file record (type 01) is
// understood; every other record is data at its 16-bit address; checksums must be readable but are not checked.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "flasher/Report.h"

namespace flasher {

inline constexpr std::size_t kImageSize = 65536;

struct FirmwareImage {
    std::array<std::uint8_t, kImageSize> bytes{};  // bytes that no record writes are 0x00
    int highestAddress = 0;                        // largest address that received a data byte; 0 when none
    int lineCount = 0;                             // lines read, the end record's included
};

// Which program's texts the loader reports.
enum class HexTexts {
    loaderlib,   // "Bad file format (missing ':')" without a full stop; nothing for a file that cannot be opened
    burnertool,  // "Bad file format (missing ':')." with one; "Error - cant open file" when it cannot be opened
};

// Result codes.
inline constexpr int hexOk = 0;
inline constexpr int hexCannotOpen = -1;       // cannot be opened or read (also a directory)
inline constexpr int hexMissingColon = -2;     // "Bad file format (missing ':')"
inline constexpr int hexBadLength = -3;        // "Bad file format (bad record length)."
inline constexpr int hexBadAddress = -4;       // "Bad file format (bad address)."
inline constexpr int hexBadType = -5;          // "Bad file format (bad data type)."
inline constexpr int hexBadData = -6;          // "Bad file format (bad data)."
inline constexpr int hexAddressOverflow = -7;  // "Bad file format (address overflow)."
inline constexpr int hexBadChecksum = -8;      // "Bad file format (checksum)."

// Loads the HEX file at `path` (narrow file name, used as given) into `image`. Returns 0 or a code above; a failure
// is reported with kind 2 before returning (success reports nothing). On failure the image bytes are undefined and
// `highestAddress` keeps its previous value; `lineCount` always tells how many lines were read.
//
// Lines are read as pieces of at most 1,999 characters: a longer line is cut there and its rest judged as a line of
// its own. A CR before the line feed is dropped, as text-mode reading does.
int loadHexImage(const std::string& path, FirmwareImage& image, const Report& report,
                 HexTexts texts = HexTexts::loaderlib);

}  // namespace flasher
