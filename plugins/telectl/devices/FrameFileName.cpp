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
#include "plugins/telectl/protocol/ErrorCode.h"

namespace telectl {

namespace {

// Whole lines of base64 text (60 bytes each) per read.
constexpr std::size_t kReadPiece = 60 * 1024;

// Every PNG begins with this signature and ends with an empty IEND chunk (length, type, CRC).
constexpr std::uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr std::uint8_t kPngEnd[12] = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};

// File times are as coarse as the file system keeps them (2 s on FAT): a picture written this much before the
// start may still be the run's.
constexpr auto kFileTimeTolerance = std::chrono::seconds(2);

}  // namespace

std::optional<std::string> frameFileName(bool rawOutputEnabled, const host::FrameNaming& naming,
                                         std::uint32_t lastFrameAcqIndex, std::uint32_t lastFrameRepetition) {
    if (!rawOutputEnabled) return std::nullopt;
    // The host counts in 32 bits: before the first frame the index is 0 and the frame number reads -1.
    const long long frame = static_cast<std::int32_t>(lastFrameAcqIndex - 1u);
    const long long repetition = static_cast<std::int32_t>(lastFrameRepetition);
    return host::pictureName(naming.frameName(repetition, frame));
}

std::int32_t readFrameAsBase64(const std::string& name, std::string& out, const PictureChecks& checks) {
    out.clear();
    if (name.empty()) return kFrameFileNotFound;

    // Only a regular file counts: a directory opens on some systems and a FIFO would block the reader.
    std::error_code error;
    if (!std::filesystem::is_regular_file(name, error)) return kFrameFileNotFound;
    if (checks.notBefore) {
        // A picture from before the run: the host did not write this run's (a full disk, for one).
        const auto written = std::filesystem::last_write_time(name, error);
        if (error || written < *checks.notBefore - kFileTimeTolerance) return kFrameFileNotFound;
    }

    std::ifstream file(name, std::ios::binary);
    if (!file) return kFrameFileNotFound;

    file.seekg(0, std::ios::end);
    const std::streamoff size = file.tellg();
    if (size <= 0) return kBase64Error;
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
    if (out.empty()) return kBase64Error;
    if (!whole) {
        out.clear();
        return kFrameFileNotFound;
    }
    return 0;
}

}  // namespace telectl
