// INI files: any bytes as the file, read with names from the input and with small buffers; then a key written
// and read back, the rest of the file left readable.
//
// Input: section name, key name, value and buffer size (each a length-prefixed piece), then the file bytes.
#include <fuzzer/FuzzedDataProvider.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "fuzz/FuzzCheck.h"
#include "platform/IniFile.h"

namespace {

const std::string& scratchDirectory() {
    // Never destroyed, so that the clean-up at exit can still read it.
    static const std::string* path = [] {
        char name[] = "/tmp/fuzz-ini-XXXXXX";
        if (::mkdtemp(name) == nullptr) std::abort();
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(scratchDirectory(), ignored);
        });
        return new std::string(name);
    }();
    return *path;
}

std::string trimBlanks(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

void writeFile(const std::string& path, const std::string& bytes) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) std::abort();
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    const std::string section = input.ConsumeRandomLengthString(64);
    const std::string key = input.ConsumeRandomLengthString(64);
    const std::string value = input.ConsumeRandomLengthString(600);
    const int bufferSize = input.ConsumeIntegralInRange<int>(-1, 1100);
    const std::string file = input.ConsumeRemainingBytesAsString();

    const std::string path = scratchDirectory() + "/f.ini";
    writeFile(path, file);
    const platform::IniFile ini(path);

    const std::string read = ini.readString(section, key,
                                            "\x01"
                                            "default",
                                            bufferSize);
    FUZZ_CHECK(bufferSize <= 0 ? read.empty() : read.size() < static_cast<size_t>(bufferSize));
    FUZZ_CHECK(read.find('\n') == std::string::npos);

    const std::vector<std::string> entries = ini.readSection(section, bufferSize);
    size_t used = 1;
    for (const std::string& e : entries) {
        FUZZ_CHECK(!e.empty());
        FUZZ_CHECK(e.find('\n') == std::string::npos);
        used += e.size() + 1;
    }
    FUZZ_CHECK(entries.empty() || used <= static_cast<size_t>(bufferSize));

    const std::vector<std::string> before = ini.readSection(section);
    if (!ini.writeString(section, key, value)) {
        // A refused name leaves the file as it was.
        FUZZ_CHECK(ini.readSection(section) == before);
        return 0;
    }
    // What was written reads back: cut at a line break, without blanks around it or matching quotes.
    std::string expected = trimBlanks(value.substr(0, value.find_first_of("\r\n")));
    if (expected.size() >= 2 && (expected.front() == '"' || expected.front() == '\'') &&
        expected.back() == expected.front()) {
        expected = expected.substr(1, expected.size() - 2);
    }
    expected = expected.substr(0, platform::IniFile::kValueBufferSize - 1);
    FUZZ_CHECK(ini.readString(section, key,
                              "\x01"
                              "missing") == expected);
    FUZZ_CHECK(ini.readSection(section).size() >= (before.empty() ? 1 : before.size()));
    return 0;
}
