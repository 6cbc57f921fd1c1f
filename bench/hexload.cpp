// bench_hexload FILE.hex OUT.bin: loads FILE.hex with the flasher's loader and writes bytes 0 to the highest
// address to OUT.bin, which is what `srec_cat FILE.hex -intel -o OUT.bin -binary` writes. Timed by flasher.sh.
#include <cstdio>
#include <memory>

#include "flasher/HexImage.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s FILE.hex OUT.bin\n", argv[0]);
        return 2;
    }
    auto image = std::make_unique<flasher::FirmwareImage>();
    int code = flasher::loadHexImage(argv[1], *image,
                                     [](int, const std::string& text) { std::fprintf(stderr, "%s\n", text.c_str()); });
    if (code != 0) return 1;
    std::FILE* out = std::fopen(argv[2], "wb");
    if (!out) return 1;
    std::fwrite(image->bytes.data(), 1, static_cast<std::size_t>(image->highestAddress) + 1, out);
    return std::fclose(out) == 0 ? 0 : 1;
}
