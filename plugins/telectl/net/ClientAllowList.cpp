/*
 * Turns a comma-separated text of IPv4 addresses and CIDR ranges into network and mask pairs, and
 * tests peer addresses against them. parseIpv4 parses each of the four numbers with parseSmall and
 * shifts them into one number in host byte order. An empty range list admits every address;
 * loopbackOnly holds a single exact range for 127.0.0.1.
 */
#include "plugins/telectl/net/ClientAllowList.h"

namespace telectl {
namespace {

std::string_view trimBlanks(std::string_view text) {
    const std::size_t first = text.find_first_not_of(" \t");
    // A text of blanks only gives an empty view.
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// A decimal number without sign or leading zero, at most `limit`.
std::optional<std::uint32_t> parseSmall(std::string_view text, std::uint32_t limit) {
    // At most three digits keep the value below 1000, so it cannot overflow before the limit
    // check; "0" passes, "01" does not.
    if (text.empty() || text.size() > 3 || (text.size() > 1 && text[0] == '0')) return std::nullopt;
    std::uint32_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
    }
    if (value > limit) return std::nullopt;
    return value;
}

}  // namespace

std::optional<std::uint32_t> parseIpv4(std::string_view text) {
    std::uint32_t address = 0;
    for (int part = 0; part < 4; ++part) {
        // The first three numbers end at a dot, the last takes the rest: in "1.2.3.4.5" the last
        // part "4.5" fails on its dot.
        const std::size_t dot = part < 3 ? text.find('.') : text.size();
        if (dot == std::string_view::npos) return std::nullopt;
        const std::optional<std::uint32_t> byte = parseSmall(text.substr(0, dot), 255);
        if (!byte) return std::nullopt;
        address = (address << 8) | *byte;
        text.remove_prefix(part < 3 ? dot + 1 : dot);
    }
    return address;
}

std::string ipv4Text(std::uint32_t address) {
    return std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 0xFF) + "." +
           std::to_string((address >> 8) & 0xFF) + "." + std::to_string(address & 0xFF);
}

std::optional<ClientAllowList> ClientAllowList::parse(std::string_view text, std::string* why) {
    ClientAllowList list;
    // Blank text gives the empty list, which lets everyone in.
    if (trimBlanks(text).empty()) return list;
    auto refuse = [why](const std::string& reason) -> std::optional<ClientAllowList> {
        if (why) *why = reason;
        return std::nullopt;
    };
    while (true) {
        const std::size_t comma = text.find(',');
        const std::string_view entry = trimBlanks(text.substr(0, comma));
        // A doubled or trailing comma yields an empty entry and refuses the whole text.
        if (entry.empty()) return refuse("empty entry");
        const std::size_t slash = entry.find('/');
        const std::optional<std::uint32_t> address = parseIpv4(entry.substr(0, slash));
        if (!address) return refuse("\"" + std::string(entry) + "\" is not an IPv4 address or range");
        std::uint32_t bits = 32;
        if (slash != std::string_view::npos) {
            const std::optional<std::uint32_t> prefix = parseSmall(entry.substr(slash + 1), 32);
            if (!prefix) return refuse("\"" + std::string(entry) + "\" has no prefix length from 0 to 32");
            bits = *prefix;
        }
        const std::uint32_t mask = bits == 0 ? 0 : ~std::uint32_t{0} << (32 - bits);
        list.ranges_.push_back({*address & mask, mask});
        if (comma == std::string_view::npos) return list;
        text.remove_prefix(comma + 1);
    }
}

ClientAllowList ClientAllowList::loopbackOnly(std::string note) {
    ClientAllowList list;
    list.ranges_.push_back({0x7F000001u, 0xFFFFFFFFu});
    list.note_ = std::move(note);
    return list;
}

bool ClientAllowList::allows(std::uint32_t address) const {
    // A list with no ranges admits every address.
    if (ranges_.empty()) return true;
    for (const Range& range : ranges_)
        if ((address & range.mask) == range.network) return true;
    return false;
}

}  // namespace telectl
