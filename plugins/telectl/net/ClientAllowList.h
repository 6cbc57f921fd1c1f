// Which IPv4 peers may connect: single addresses and CIDR ranges. An empty list lets everyone in.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace telectl {

/// A dotted IPv4 address ("192.168.1.7") in host byte order; four decimal numbers 0-255 without leading zeros
/// (which some readers take for octal).
std::optional<std::uint32_t> parseIpv4(std::string_view text);
std::string ipv4Text(std::uint32_t address);

class ClientAllowList {
public:
    struct Range {
        std::uint32_t network;  // host byte order, bits outside the mask cleared
        std::uint32_t mask;
    };

    /// Everyone may connect.
    ClientAllowList() = default;

    /// A comma-separated list of "a.b.c.d" and "a.b.c.d/n" (n 0 to 32; bits beyond n are ignored), with blanks
    /// allowed around entries. Empty or blank text: everyone. Anything else, an empty entry included, is refused
    /// with the reason in `why`.
    static std::optional<ClientAllowList> parse(std::string_view text, std::string* why = nullptr);

    /// Only the loopback address (127.0.0.1): what a list that cannot be read stands for, so that a typo never opens
    /// the ports to everyone. `note` says why at every refused connection.
    static ClientAllowList loopbackOnly(std::string note);

    bool allowsEveryone() const { return ranges_.empty(); }
    /// Why the list is narrower than the one configured; empty for a list as written.
    const std::string& note() const { return note_; }
    bool allows(std::uint32_t address) const;
    const std::vector<Range>& ranges() const { return ranges_; }

private:
    std::vector<Range> ranges_;
    std::string note_;
};

}  // namespace telectl
