#include "sim/FrameNaming.h"

#include <algorithm>
#include <cstdio>

namespace sim {

std::uint32_t decimalDigits(std::uint32_t n) {
    std::uint32_t digits = 1;
    while (n >= 10) {
        n /= 10;
        ++digits;
    }
    return digits;
}

std::string numberedName(const std::string& base, long long number, std::uint32_t width, const std::string& infix,
                         const std::string& suffix) {
    const auto dot = base.rfind('.');
    const auto slash = base.rfind('\\');
    const bool hasExtension = dot != std::string::npos && (slash == std::string::npos || dot > slash);
    const std::string stem = hasExtension ? base.substr(0, dot) : base;
    const std::string extension = hasExtension ? base.substr(dot) : std::string();
    char digits[64];
    std::snprintf(digits, sizeof digits, "%0*lld", static_cast<int>(std::min<std::uint32_t>(width, 40)), number);
    return stem + infix + digits + suffix + extension;
}

std::string pictureName(const std::string& frameName) {
    if (frameName.size() <= 2) return frameName;
    return frameName.substr(0, frameName.size() - 3) + "png";
}

std::filesystem::path localPath(const std::string& hostPath) {
    std::string text = hostPath;
    std::replace(text.begin(), text.end(), '\\', '/');
    return text;
}

FrameNamer::FrameNamer(const std::string& fileName, const host::AcqPars& acq, const host::AcqRepeat& repeat,
                       const host::RepOutputPars& output)
    : fileName_(fileName),
      repeatEnabled_(repeat.repeatEnabled != 0),
      separatedDirs_(output.outputType != 0),
      framesSuffix_(acq.acqType == 0) {
    if (output.digits > 0)
        repeatDigits_ = static_cast<std::uint32_t>(output.digits);
    else if (repeat.repeatCount > 0)
        repeatDigits_ = decimalDigits(static_cast<std::uint32_t>(repeat.repeatCount));
    else
        repeatDigits_ = 4;
    frameWidth_ = decimalDigits(static_cast<std::uint32_t>(acq.acqCount) - 1u);
    const auto k = fileName.rfind('\\');
    if (k == std::string::npos) {
        dir_ = fileName + "\\";
        base_ = "\\" + fileName;
    } else {
        dir_ = fileName.substr(0, k) + "\\";
        base_ = "\\" + fileName.substr(k + 1);
    }
}

std::string FrameNamer::frameName(std::uint32_t repetition, std::uint32_t frame) const {
    if (!repeatEnabled_) return numberedName(fileName_, frame, frameWidth_, "", "");
    std::string first;
    if (separatedDirs_)
        first = numberedName(dir_, repetition, repeatDigits_, "", "") + base_;
    else
        first = numberedName(fileName_, repetition, repeatDigits_, "_r", framesSuffix_ ? "_" : "");
    return numberedName(first, frame, frameWidth_, "", "");
}

}  // namespace sim
