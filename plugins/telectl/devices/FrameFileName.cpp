#include "FrameFileName.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <new>
#include <vector>

#include "Base64.h"

namespace telectl {

namespace {

// Padding beyond the name limit can never show in a cut name, so wider widths are not worth building.
constexpr int kMaxWidth = static_cast<int>(kMaxFrameFileName) + 1;

void cut(std::string& name) {
    if (name.size() > kMaxFrameFileName) name.resize(kMaxFrameFileName);
}

// Whole lines of base64 text (60 bytes each) per read.
constexpr std::size_t kReadPiece = 60 * 1024;

// Every PNG begins with this signature and ends with an empty IEND chunk (length, type, CRC).
constexpr std::uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr std::uint8_t kPngEnd[12] = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};

// File times are as coarse as the file system keeps them (2 s on FAT): a picture written this much before the
// start may still be the run's.
constexpr auto kFileTimeTolerance = std::chrono::seconds(2);

int width(std::uint32_t value) {
    return static_cast<int>(std::min<std::uint32_t>(value, kMaxWidth));
}

}  // namespace

std::uint32_t digits(std::uint32_t n) {
    std::uint32_t count = 1;
    while (n >= 10) {
        n /= 10;
        ++count;
    }
    return count;
}

std::string numbered(std::string_view base, long long number, int width, std::string_view infix,
                     std::string_view suffix) {
    std::string_view stem = base;
    std::string_view extension;
    const std::size_t dot = base.rfind('.');
    const std::size_t backslash = base.rfind('\\');
    if (dot != std::string_view::npos && (backslash == std::string_view::npos || dot > backslash)) {
        stem = base.substr(0, dot);
        extension = base.substr(dot);
    }

    char numberText[kMaxWidth + 32];
    const int padded = std::clamp(width, 0, kMaxWidth);
    const int length = std::snprintf(numberText, sizeof numberText, "%0*lld", padded, number);

    std::string name;
    name.reserve(stem.size() + infix.size() + static_cast<std::size_t>(std::max(length, 0)) + suffix.size() +
                 extension.size());
    name.append(stem).append(infix).append(numberText).append(suffix).append(extension);
    cut(name);
    return name;
}

FrameFilePieces frameFilePieces(const host::RepOutputPars& repOutput, const host::AcqRepeat& repeat,
                                const std::string& rawOutputFileName) {
    FrameFilePieces pieces;
    if (repOutput.digits > 0) {
        pieces.repeatDigits = static_cast<std::uint32_t>(repOutput.digits);
    } else if (repeat.repeatCount > 0) {
        pieces.repeatDigits = digits(static_cast<std::uint32_t>(repeat.repeatCount));
    } else {
        pieces.repeatDigits = 4;
    }

    if (repeat.repeatEnabled != 0 && repOutput.outputType == 1) {
        const std::size_t k = rawOutputFileName.rfind('\\');
        if (k == std::string::npos) {
            pieces.lastFrameDir = rawOutputFileName + '\\';
            pieces.lastFrameBase = '\\' + rawOutputFileName;
        } else {
            pieces.lastFrameDir = rawOutputFileName.substr(0, k) + '\\';
            pieces.lastFrameBase = '\\' + rawOutputFileName.substr(k + 1);
        }
    } else {
        pieces.lastFrameBase = rawOutputFileName;
    }
    return pieces;
}

std::optional<std::string> frameFileName(bool rawOutputEnabled, const host::AcqPars& acq, const host::AcqRepeat& repeat,
                                         const host::RepOutputPars& repOutput, std::uint32_t lastFrameAcqIndex,
                                         std::uint32_t lastFrameRepetition, const FrameFilePieces& pieces) {
    if (!rawOutputEnabled) return std::nullopt;

    // The host counts in 32 bits: before the first frame the index is 0 and the frame number reads -1.
    const long long frameNumber = static_cast<std::int32_t>(lastFrameAcqIndex - 1u);
    const int frameWidth = width(digits(static_cast<std::uint32_t>(acq.acqCount) - 1u));

    std::string name;
    if (repeat.repeatEnabled != 0) {
        const long long repetition = static_cast<std::int32_t>(lastFrameRepetition);
        const int repeatWidth = width(pieces.repeatDigits);
        std::string first;
        if (repOutput.outputType != 0) {
            first = numbered(pieces.lastFrameDir, repetition, repeatWidth, {}, {}) + pieces.lastFrameBase;
            cut(first);
        } else {
            first = numbered(pieces.lastFrameBase, repetition, repeatWidth, "_r", acq.acqType == 0 ? "_" : "");
        }
        name = numbered(first, frameNumber, frameWidth, {}, {});
    } else {
        name = numbered(pieces.lastFrameBase, frameNumber, frameWidth, {}, {});
    }

    if (name.size() > 2) name.replace(name.size() - 3, 3, "png");
    return name;
}

std::int32_t readFrameAsBase64(const std::string& name, std::string& out, const PictureChecks& checks) {
    out.clear();
    if (name.empty()) return -19;

    // Only a regular file counts: a directory opens on some systems and a FIFO would block the reader.
    std::error_code error;
    if (!std::filesystem::is_regular_file(name, error)) return -19;
    if (checks.notBefore) {
        // A picture from before the run: the host did not write this run's (a full disk, for one).
        const auto written = std::filesystem::last_write_time(name, error);
        if (error || written < *checks.notBefore - kFileTimeTolerance) return -19;
    }

    std::ifstream file(name, std::ios::binary);
    if (!file) return -19;

    file.seekg(0, std::ios::end);
    const std::streamoff size = file.tellg();
    if (size <= 0) return -21;
    file.seekg(0, std::ios::beg);

    // Read in pieces of whole text lines straight into the one preallocated text: the file's bytes are never
    // held in memory as a whole.
    bool whole = true;
    try {
        const auto total = static_cast<std::size_t>(size);
        out.resize(base64Length(total));
        std::vector<std::uint8_t> piece(std::min(total, kReadPiece));
        std::uint8_t head[sizeof kPngSignature] = {};
        std::uint8_t tail[sizeof kPngEnd] = {};
        std::size_t done = 0;
        std::size_t written = 0;
        while (done < total) {
            const std::size_t wanted = std::min(kReadPiece, total - done);
            file.read(reinterpret_cast<char*>(piece.data()), static_cast<std::streamsize>(wanted));
            const auto got = static_cast<std::size_t>(std::max<std::streamsize>(file.gcount(), 0));
            written += encodeBase64To(piece.data(), got, out.data() + written);
            if (done < sizeof head) std::memcpy(head + done, piece.data(), std::min(got, sizeof head - done));
            const std::size_t kept = sizeof tail - std::min(got, sizeof tail);  // earlier bytes still in the tail
            std::memmove(tail, tail + sizeof tail - kept, kept);
            std::memcpy(tail + kept, piece.data() + got - (sizeof tail - kept), sizeof tail - kept);
            done += got;
            if (got < wanted) break;  // cut short meanwhile
        }
        out.resize(written);
        whole = done == total;
        if (checks.wholePng)
            whole = whole && total >= sizeof head + sizeof tail && std::memcmp(head, kPngSignature, sizeof head) == 0 &&
                    std::memcmp(tail, kPngEnd, sizeof tail) == 0;
    } catch (const std::bad_alloc&) {
        out.clear();
    } catch (const std::length_error&) {
        out.clear();
    }
    if (out.empty()) return -21;
    if (!whole) {
        out.clear();
        return -19;
    }
    return 0;
}

}  // namespace telectl
