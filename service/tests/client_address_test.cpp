/*
 * Runs tables of peer address, header choice and received header lines through request_client, and
 * a shorter table of addresses through counting_group, comparing each result as exact text. In the
 * first table the header lines matter just when the peer is one of the listed proxies. If the last
 * hop cannot be read as an address, the expected client is the peer itself and not an earlier hop.
 * The second table starts from plain address text and needs neither proxies nor headers.
 */
#include "client_address.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vorlane::service {
namespace {

constexpr auto kRealIp = ClientHeader::real_ip;
constexpr auto kForwardedFor = ClientHeader::forwarded_for;

TEST(ClientAddress, OnlyATrustedProxyNamesTheClientInTheConfiguredHeader) {
    // Proxies are matched as addresses and not as text: the peer 2001:db8:0:0::1 in a later row
    // has to match the entry 2001:db8::1 here. A plain string comparison would fail that row.
    const std::vector<std::string> proxies = {"127.0.0.1", "2001:db8::1"};
    struct Case {
        const char* what;
        const char* peer;
        ClientHeader header;
        std::vector<std::string_view> lines;
        // The expected text is canonical: no port, brackets or zone, lower-case hex digits, and a
        // mapped IPv4 address in dotted form. For example 2001:DB8:5:6:0:0:0:17 becomes
        // 2001:db8:5:6::17.
        const char* client;
    };
    const std::vector<Case> cases = {
        {"a direct peer is the client", "203.0.113.5", kRealIp, {}, "203.0.113.5"},
        {"a direct peer's X-Real-IP is ignored",
         "203.0.113.5",
         kRealIp,
         {"198.51.100.7"},
         "203.0.113.5"},
        {"a direct peer's X-Forwarded-For is ignored",
         "203.0.113.5",
         kForwardedFor,
         {"198.51.100.7"},
         "203.0.113.5"},
        {"the trusted proxy names the client in X-Real-IP",
         "127.0.0.1",
         kRealIp,
         {"198.51.100.7"},
         "198.51.100.7"},
        {"of several X-Real-IP lines, the proxy's is the last",
         "127.0.0.1",
         kRealIp,
         {"6.6.6.6", "198.51.100.7"},
         "198.51.100.7"},
        {"the last X-Forwarded-For hop is the one the proxy added",
         "127.0.0.1",
         kForwardedFor,
         {"10.1.1.1, 192.0.2.9 ,198.51.100.8"},
         "198.51.100.8"},
        {"a spoofed first hop does not count",
         "127.0.0.1",
         kForwardedFor,
         {"6.6.6.6, 198.51.100.8"},
         "198.51.100.8"},
        {"a proxy's own X-Forwarded-For line after the client's forged one",
         "127.0.0.1",
         kForwardedFor,
         {"6.6.6.6", "198.51.100.8"},
         "198.51.100.8"},
        {"the last hop over every line",
         "127.0.0.1",
         kForwardedFor,
         {"6.6.6.6, 7.7.7.7", "10.0.0.1, 198.51.100.8"},
         "198.51.100.8"},
        {"an IPv4 client with its port", "127.0.0.1", kForwardedFor, {"9.9.9.9:1234"}, "9.9.9.9"},
        {"an IPv6 client in brackets",
         "127.0.0.1",
         kForwardedFor,
         {"[2001:db8:7::1]"},
         "2001:db8:7::1"},
        {"an IPv6 client in brackets with its port",
         "127.0.0.1",
         kRealIp,
         {"[2001:db8:7::1]:443"},
         "2001:db8:7::1"},
        {"a link-local client with its zone",
         "127.0.0.1",
         kForwardedFor,
         {"fe80::1%eth0"},
         "fe80::1"},
        {"a zone inside brackets with a port",
         "127.0.0.1",
         kForwardedFor,
         {"[fe80::1%eth0]:80"},
         "fe80::1"},
        {"an IPv4 address mapped into IPv6, in brackets",
         "127.0.0.1",
         kRealIp,
         {"[::ffff:198.51.100.9]:8080"},
         "198.51.100.9"},
        {"a trusted proxy over IPv6, named in another spelling",
         "2001:db8:0:0::1",
         kRealIp,
         {"198.51.100.7"},
         "198.51.100.7"},
        {"a trusted proxy without a header is the client itself",
         "127.0.0.1",
         kRealIp,
         {},
         "127.0.0.1"},
        {"garbage falls back to the proxy", "127.0.0.1", kRealIp, {"evil"}, "127.0.0.1"},
        {"an \"unknown\" last hop is not looked behind",
         "127.0.0.1",
         kForwardedFor,
         {"198.51.100.8, unknown"},
         "127.0.0.1"},
        {"an empty last hop falls back to the proxy",
         "127.0.0.1",
         kForwardedFor,
         {"198.51.100.8,"},
         "127.0.0.1"},
        {"an empty last line falls back to the proxy",
         "127.0.0.1",
         kForwardedFor,
         {"198.51.100.8", ""},
         "127.0.0.1"},
        {"a port that is not a number", "127.0.0.1", kForwardedFor, {"9.9.9.9:http"}, "127.0.0.1"},
        {"an IPv4 address in brackets", "127.0.0.1", kForwardedFor, {"[9.9.9.9]"}, "127.0.0.1"},
        {"an unclosed bracket", "127.0.0.1", kForwardedFor, {"[2001:db8::1"}, "127.0.0.1"},
        {"text after the closing bracket",
         "127.0.0.1",
         kForwardedFor,
         {"[2001:db8::1]x"},
         "127.0.0.1"},
        {"an empty zone", "127.0.0.1", kForwardedFor, {"fe80::1%"}, "127.0.0.1"},
        {"a zone on an IPv4 address", "127.0.0.1", kForwardedFor, {"9.9.9.9%eth0"}, "127.0.0.1"},
        {"an IPv6 client is its whole address",
         "2001:db8:5:6:aaaa:bbbb:cccc:dddd",
         kRealIp,
         {},
         "2001:db8:5:6:aaaa:bbbb:cccc:dddd"},
        {"an IPv6 client named by the proxy, canonical",
         "127.0.0.1",
         kRealIp,
         {"2001:DB8:5:6:0:0:0:17"},
         "2001:db8:5:6::17"},
        {"an IPv4 address mapped into IPv6 is the IPv4 one",
         "::ffff:203.0.113.5",
         kRealIp,
         {},
         "203.0.113.5"},
    };
    for (const Case& item : cases) {
        // A failed expectation does not end the loop, so one run reports all the rows that break,
        // each by its description.
        EXPECT_EQ(request_client(item.peer, proxies, item.header, item.lines), item.client)
            << item.what;
    }
}

TEST(ClientAddress, CountsAnIpv6ClientByItsSlash64) {
    // Addresses that share their first 64 bits fall into one group, since a single IPv6 client
    // commonly has a whole /64 to choose from. A mapped IPv4 address has to be unwrapped first:
    // its leading 64 bits are zero, so otherwise all such clients would share one group. Text that
    // is no address comes back unchanged.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"203.0.113.5", "203.0.113.5"},
        {"2001:db8:5:6:aaaa:bbbb:cccc:dddd", "2001:db8:5:6::/64"},
        {"2001:db8:5:6::17", "2001:db8:5:6::/64"},
        {"::ffff:203.0.113.5", "203.0.113.5"},
        {"not an address", "not an address"},
    };
    for (const auto& [address, group] : cases) {
        EXPECT_EQ(counting_group(address), group) << address;
    }
}

}  // namespace
}  // namespace vorlane::service
