/*
 * Checks ClientAllowList::parse and allows() against a table of lists and addresses. It also
 * checks that malformed lists are refused with a reason, and that parseIpv4 and ipv4Text convert
 * between dotted text and a 32-bit value.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plugins/telectl/net/ClientAllowList.h"

namespace telectl {
namespace {

TEST(ClientAllowListTest, MatchesAddressesAndRanges) {
    struct Case {
        const char* list;
        const char* address;
        bool allowed;
    };
    // An empty or blank list allows every address. A /n entry compares only the top n bits: for
    // /12 only the top four bits of the second octet count, so 16 through 31 match and 32 does
    // not.
    const std::vector<Case> cases = {
        {"", "203.0.113.9", true},
        {"  ", "203.0.113.9", true},
        {"127.0.0.1", "127.0.0.1", true},
        {"127.0.0.1", "127.0.0.2", false},
        {"192.168.1.0/24", "192.168.1.0", true},
        {"192.168.1.0/24", "192.168.1.255", true},
        {"192.168.1.0/24", "192.168.2.1", false},
        {"192.168.1.77/24", "192.168.1.3", true},  // bits beyond the prefix are ignored
        {"10.0.0.0/8", "10.255.255.255", true},
        {"10.0.0.0/8", "11.0.0.0", false},
        {"172.16.0.0/12", "172.31.255.255", true},
        {"172.16.0.0/12", "172.32.0.0", false},
        {"0.0.0.0/0", "255.255.255.255", true},
        {"10.1.2.3/32", "10.1.2.3", true},
        {"10.1.2.3/32", "10.1.2.2", false},
        {"10.1.2.3/31", "10.1.2.2", true},
        {"192.168.1.7, 10.0.0.0/8 ,127.0.0.1", "10.9.8.7", true},
        {"192.168.1.7, 10.0.0.0/8 ,127.0.0.1", "127.0.0.1", true},
        {"192.168.1.7, 10.0.0.0/8 ,127.0.0.1", "192.168.1.8", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.list) + " / " + c.address);
        std::string why;
        const auto list = ClientAllowList::parse(c.list, &why);
        ASSERT_TRUE(list.has_value()) << why;
        const auto address = parseIpv4(c.address);
        ASSERT_TRUE(address.has_value());
        EXPECT_EQ(list->allows(*address), c.allowed);
    }
}

TEST(ClientAllowListTest, BadListsAreRefusedWithAReason) {
    // Refused items include empty entries, other separators, octets over 255 or with a leading
    // zero, wrong octet counts, prefixes over 32, empty or with a leading zero, blanks inside an
    // entry, and text that is not IPv4.
    for (const char* bad : {"localhost", "127.0.0.1,", ",127.0.0.1", "127.0.0.1,,10.0.0.1", "127.0.0.1;10.0.0.1",
                            "256.0.0.1", "1.2.3", "1.2.3.4.5", "01.2.3.4", "1.2.3.4/33", "1.2.3.4/", "1.2.3.4/-1",
                            "1.2.3.4/08", "1.2.3.4 /8", "+1.2.3.4", "1.2.3.4x", "::1", "1.2.3.4/8/8"}) {
        SCOPED_TRACE(bad);
        std::string why;
        EXPECT_FALSE(ClientAllowList::parse(bad, &why).has_value());
        EXPECT_FALSE(why.empty());
    }
}

TEST(ClientAllowListTest, AddressText) {
    // The first octet is the most significant byte of the value.
    EXPECT_EQ(parseIpv4("127.0.0.1"), 0x7F000001u);
    EXPECT_EQ(parseIpv4("0.0.0.0"), 0u);
    EXPECT_EQ(ipv4Text(0xC0A80107u), "192.168.1.7");
    EXPECT_FALSE(parseIpv4("").has_value());
    // A trailing blank makes a single address invalid, although parse accepts blanks around list
    // commas.
    EXPECT_FALSE(parseIpv4("1.2.3.4 ").has_value());
}

}  // namespace
}  // namespace telectl
