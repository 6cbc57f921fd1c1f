// libFuzzer target for the Intel HEX loader: any bytes as a file. Built when the compiler is Clang
// (cmake -DCMAKE_CXX_COMPILER=clang++ ...; target fuzz_hex). Run: fuzz_hex -max_len=8192 [corpus dir]
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "flasher/HexImage.h"

namespace {

const std::string& scratchFile() {
    static const std::string path = [] {
        char name[] = "/tmp/fuzz-hex-XXXXXX";
        int fd = ::mkstemp(name);
        if (fd < 0) std::abort();
        ::close(fd);
        return std::string(name);
    }();
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::FILE* f = std::fopen(scratchFile().c_str(), "wb");
    if (!f) return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    static auto image = std::make_unique<flasher::FirmwareImage>();
    int lines = 0;
    int code = flasher::loadHexImage(scratchFile(), *image, [&](int kind, const std::string& text) {
        if (kind != flasher::kindError || text.empty()) std::abort();
        ++lines;
    });
    // A failure reports exactly one text (-1 reports none); success reports nothing.
    if (code < -8 || code > 0 || lines != (code < -1 ? 1 : 0)) std::abort();
    if (code == 0 && (image->highestAddress < 0 || image->highestAddress > 0xFFFF)) std::abort();
    return 0;
}
