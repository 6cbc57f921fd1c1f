// The line framing of the servers: every byte fed comes back, as line text, its cut, ignored after a zero byte, or
// still pending.
//
// Input: the first byte chooses the line limit (1 to 256 bytes, so the fuzzer reaches it), the second how the
// rest is split into chunks (chunk lengths cycle through 1 to 16 times that byte's low bits plus one).
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/FuzzCheck.h"
#include "plugins/telectl/net/LineFramer.h"

using telectl::LineFramer;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const std::size_t limit = static_cast<std::size_t>(data[0]) + 1;
    const std::size_t step = (data[1] & 0x0F) + 1;
    std::string_view input(reinterpret_cast<const char*>(data) + 2, size - 2);

    LineFramer framer(limit);
    std::string kept;     // every byte fed that is not after a zero byte of its chunk, in order
    std::string emitted;  // the lines' texts and cuts, in order
    LineFramer::End end = LineFramer::End::None;
    for (std::size_t turn = 1; !input.empty() && end == LineFramer::End::None; ++turn) {
        const std::string_view chunk = input.substr(0, step * (turn % 16 + 1));
        input.remove_prefix(chunk.size());
        const LineFramer::Framed& framed = framer.feed(chunk);
        FUZZ_CHECK(framed.ignored <= chunk.size());
        const std::string_view head = chunk.substr(0, chunk.size() - framed.ignored);
        FUZZ_CHECK(head.find('\0') == std::string_view::npos);
        FUZZ_CHECK(framed.ignored == 0 || chunk[head.size()] == '\0');
        kept += head;
        for (const LineFramer::Line& line : framed.lines) {
            FUZZ_CHECK(!line.text.empty());
            FUZZ_CHECK(line.text.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos);
            FUZZ_CHECK(line.cut == "\n" || (line.cut.size() >= 2 && line.cut.front() == '\r'));
            FUZZ_CHECK(line.cut.find('\n') == line.cut.size() - 1);
            FUZZ_CHECK(line.text.size() + line.cut.size() - 1 <= limit);
            emitted += line.text;
            emitted += line.cut;
        }
        end = framed.end;
    }
    const std::string& pending = framer.pending();
    FUZZ_CHECK(emitted + pending == kept);
    const std::size_t lf = pending.find('\n');
    switch (end) {
        case LineFramer::End::None:
            FUZZ_CHECK(lf == std::string::npos && pending.size() <= limit);
            break;
        case LineFramer::End::EmptyLine:
            FUZZ_CHECK(!pending.empty() && (pending[0] == '\n' || pending[0] == '\r'));
            FUZZ_CHECK(lf != std::string::npos && lf <= limit);
            break;
        case LineFramer::End::Overlong:
            FUZZ_CHECK(lf == std::string::npos ? pending.size() > limit : lf > limit);
            break;
    }
    return 0;
}
