// The host's naming rule for frame files: the raw output file name numbered with the repetition and the frame, in
// file-suffix or separated-directory form, and the PNG picture beside each. The host writes under these names and a
// plug-in rebuilds them to find the last frame, so both sides take them from here (a backslash is the host's
// directory separator; names are built as in a 512-byte buffer).
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "host/HostApi.h"

namespace host {

/// Longer names are cut to this many characters.
inline constexpr std::size_t kMaxFrameFileName = 511;
/// RepOutputPars.outputType of separated repetition directories; 0 is the file suffix, no other value is served.
inline constexpr std::int32_t kSeparatedDirectories = 1;
/// The widest repetition number served (RepOutputPars.digits); numbers are never padded wider.
inline constexpr std::int32_t kMaxRepeatDigits = 40;

/// The value of a device's information message ("InfoMsg") that reports a frame the host could not write (its data
/// file or its picture); the message's text is then the frame's name as frameName gives it.
inline constexpr std::int32_t kFrameNotWritten = -1;

/// Decimal digits of n; 0 has one.
inline std::uint32_t decimalDigits(std::uint32_t n) {
    std::uint32_t count = 1;
    for (; n >= 10; n /= 10) ++count;
    return count;
}

/// base without its extension, then infix, number zero-padded to width (a minus sign counts within the width: -1 at
/// width 3 is "-01"), suffix and the extension. The extension starts at the last "." of base when that comes after
/// the last backslash. Cut to kMaxFrameFileName characters.
inline std::string numberedName(std::string_view base, long long number, std::uint32_t width, std::string_view infix,
                                std::string_view suffix) {
    std::string_view stem = base;
    std::string_view extension;
    const std::size_t dot = base.rfind('.');
    const std::size_t backslash = base.rfind('\\');
    if (dot != std::string_view::npos && (backslash == std::string_view::npos || dot > backslash)) {
        stem = base.substr(0, dot);
        extension = base.substr(dot);
    }
    char digits[kMaxRepeatDigits + 24];
    const int padded = static_cast<int>(std::min<std::uint32_t>(width, kMaxRepeatDigits));
    const int length = std::snprintf(digits, sizeof digits, "%0*lld", padded, number);
    std::string name;
    name.reserve(stem.size() + infix.size() + static_cast<std::size_t>(std::max(length, 0)) + suffix.size() +
                 extension.size());
    name.append(stem).append(infix).append(digits).append(suffix).append(extension);
    if (name.size() > kMaxFrameFileName) name.resize(kMaxFrameFileName);
    return name;
}

/// A frame name with its last three characters replaced by "png" (names of up to two characters stay as they are).
inline std::string pictureName(std::string name) {
    if (name.size() > 2) name.replace(name.size() - 3, 3, "png");
    return name;
}

/// Everything a run's frame names depend on, taken from the settings when the run starts: later changes of the
/// settings never rename the run's frames.
class FrameNaming {
public:
    FrameNaming() = default;
    FrameNaming(const std::string& rawFileName, const AcqPars& acq, const AcqRepeat& repeat,
                const RepOutputPars& output)
        : fileName_(rawFileName),
          repeatEnabled_(repeat.repeatEnabled != 0),
          separatedDirectories_(repeat.repeatEnabled != 0 && output.outputType == kSeparatedDirectories),
          framesSuffix_(acq.acqType == 0),
          frameWidth_(decimalDigits(static_cast<std::uint32_t>(acq.acqCount) - 1u)) {
        if (output.digits > 0)
            repeatDigits_ = static_cast<std::uint32_t>(output.digits);
        else if (repeat.repeatCount > 0)
            repeatDigits_ = decimalDigits(static_cast<std::uint32_t>(repeat.repeatCount));
        if (separatedDirectories_) {
            const std::size_t k = rawFileName.rfind('\\');
            dir_ = (k == std::string::npos ? rawFileName : rawFileName.substr(0, k)) + '\\';
            fileName_ = '\\' + (k == std::string::npos ? rawFileName : rawFileName.substr(k + 1));
        }
    }

    /// The data file of frame `frame` (counted from 0; -1 before the first) of repetition `repetition`.
    std::string frameName(long long repetition, long long frame) const {
        if (!repeatEnabled_) return numberedName(fileName_, frame, frameWidth_, {}, {});
        std::string first;
        if (separatedDirectories_) {
            first = numberedName(dir_, repetition, repeatDigits_, {}, {}) + fileName_;
            if (first.size() > kMaxFrameFileName) first.resize(kMaxFrameFileName);
        } else {
            first = numberedName(fileName_, repetition, repeatDigits_, "_r", framesSuffix_ ? "_" : "");
        }
        return numberedName(first, frame, frameWidth_, {}, {});
    }

    std::uint32_t repeatDigits() const { return repeatDigits_; }

private:
    std::string fileName_;  // separated directories: a backslash and the part after the last one
    std::string dir_;       // separated directories: the part up to and with the last backslash
    bool repeatEnabled_ = false;
    bool separatedDirectories_ = false;
    bool framesSuffix_ = true;  // AcqType 0 (Frames) adds "_" after the repetition number
    std::uint32_t repeatDigits_ = 4;
    std::uint32_t frameWidth_ = 1;
};

}  // namespace host
