// The list of allowed clients from telectl.ini: any text is either refused with a reason or gives ranges that
// match exactly the addresses their entries name.
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/FuzzCheck.h"
#include "plugins/telectl/net/ClientAllowList.h"

using telectl::ClientAllowList;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::string why;
    const auto list = ClientAllowList::parse(text, &why);
    if (!list) {
        FUZZ_CHECK(!why.empty());
        return 0;
    }
    FUZZ_CHECK(list->allowsEveryone() == (text.find_first_not_of(" \t") == std::string_view::npos));
    for (const ClientAllowList::Range& range : list->ranges()) {
        FUZZ_CHECK((range.network & ~range.mask) == 0);
        FUZZ_CHECK(range.mask == 0 || (~range.mask & (~range.mask + 1)) == 0);  // a prefix: ones, then zeros
        FUZZ_CHECK(list->allows(range.network));
        FUZZ_CHECK(list->allows(range.network | ~range.mask));
        // Each entry's address comes back as text that parses to itself.
        const auto again = telectl::parseIpv4(telectl::ipv4Text(range.network));
        FUZZ_CHECK(again && *again == range.network);
    }
    // Entries are counted by their commas.
    std::size_t commas = 0;
    for (char c : text) commas += c == ',';
    FUZZ_CHECK(list->allowsEveryone() || list->ranges().size() == commas + 1);
    return 0;
}
