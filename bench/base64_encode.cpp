// Writes the base64 text of a file (as "getlastframe" sends it) to standard output; timed as a whole process by
// base64.sh beside the system's base64 tool.
//   base64_encode FILE            the plug-in's path: the whole text built in one buffer, then written
//   base64_encode --stream FILE   the same encoder on pieces of whole lines through one small buffer, the way a
//                                 streaming tool works, to compare the encoders themselves
//   base64_encode --repeat N FILE the plug-in's path N times in one process, as a long-running plug-in serves
//                                 requests; prints the first call's and the later calls' median time
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "plugins/telectl/devices/Base64.h"
#include "plugins/telectl/devices/FrameFileName.h"

namespace {

int wholeText(const char* name) {
    std::string text;
    const int code = telectl::readFrameAsBase64(name, text);
    if (code != 0) {
        std::fprintf(stderr, "%s: error %d\n", name, code);
        return 1;
    }
    // The line end goes separately, as the command server adds it: no copy of the text.
    const bool written =
        std::fwrite(text.data(), 1, text.size(), stdout) == text.size() && std::fputc('\n', stdout) != EOF;
    return written ? 0 : 1;
}

int streamed(const char* name) {
    std::FILE* file = std::fopen(name, "rb");
    if (!file) {
        std::fprintf(stderr, "%s: cannot open\n", name);
        return 1;
    }
    constexpr std::size_t kPiece = 60 * 1024;  // whole lines of text
    std::vector<std::uint8_t> in(kPiece);
    std::vector<char> out(telectl::base64Length(kPiece));
    std::size_t got = 0;
    bool ok = true;
    while (ok && (got = std::fread(in.data(), 1, kPiece, file)) > 0) {
        const std::size_t length = telectl::encodeBase64To(in.data(), got, out.data());
        ok = std::fwrite(out.data(), 1, length, stdout) == length;
        if (got < kPiece) break;
    }
    std::fclose(file);
    return ok && std::fputc('\n', stdout) != EOF ? 0 : 1;
}

int repeated(int count, const char* name) {
    std::vector<double> ms;
    std::size_t total = 0;
    for (int i = 0; i < count; ++i) {
        const auto start = std::chrono::steady_clock::now();
        std::string text;
        if (telectl::readFrameAsBase64(name, text) != 0) return 1;
        total += text.size();
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    const double first = ms.front();
    std::sort(ms.begin() + 1, ms.end());
    std::printf("first %.2f ms, later calls median %.2f ms (%zu characters per call)\n", first, ms[ms.size() / 2],
                total / static_cast<std::size_t>(count));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2) return wholeText(argv[1]);
    if (argc == 3 && std::strcmp(argv[1], "--stream") == 0) return streamed(argv[2]);
    if (argc == 4 && std::strcmp(argv[1], "--repeat") == 0 && std::atoi(argv[2]) > 1) {
        return repeated(std::atoi(argv[2]), argv[3]);
    }
    std::fprintf(stderr, "usage: %s [--stream | --repeat N] FILE\n", argv[0]);
    return 2;
}
