#include "client_address.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vorlane::service {
namespace {

TEST(ClientAddress, OnlyATrustedProxyNamesTheClient) {
    const std::vector<std::string> proxies = {"127.0.0.1", "2001:db8::1"};
    struct Case {
        const char* what;
        const char* peer;
        const char* real_ip;
        const char* forwarded_for;
        const char* client;
    };
    const std::vector<Case> cases = {
        {"a direct peer is the client", "203.0.113.5", "", "", "203.0.113.5"},
        {"a direct peer's X-Real-IP is ignored", "203.0.113.5", "198.51.100.7", "", "203.0.113.5"},
        {"a direct peer's X-Forwarded-For is ignored", "203.0.113.5", "", "198.51.100.7",
         "203.0.113.5"},
        {"the trusted proxy names the client in X-Real-IP", "127.0.0.1", "198.51.100.7", "",
         "198.51.100.7"},
        {"X-Real-IP wins over X-Forwarded-For", "127.0.0.1", "198.51.100.7", "192.0.2.9",
         "198.51.100.7"},
        {"the last X-Forwarded-For hop is the one the proxy added", "127.0.0.1", "",
         "10.1.1.1, 192.0.2.9 ,198.51.100.8", "198.51.100.8"},
        {"a spoofed first hop does not count", "127.0.0.1", "", "6.6.6.6, 198.51.100.8",
         "198.51.100.8"},
        {"a trusted proxy over IPv6, named in another spelling", "2001:db8:0:0::1", "198.51.100.7",
         "", "198.51.100.7"},
        {"a trusted proxy without a header is the client itself", "127.0.0.1", "", "", "127.0.0.1"},
        {"a header that is not an address is ignored", "127.0.0.1", "evil", "also evil",
         "127.0.0.1"},
        {"an IPv6 client is its whole address", "2001:db8:5:6:aaaa:bbbb:cccc:dddd", "", "",
         "2001:db8:5:6:aaaa:bbbb:cccc:dddd"},
        {"an IPv6 client named by the proxy, canonical", "127.0.0.1", "2001:DB8:5:6:0:0:0:17", "",
         "2001:db8:5:6::17"},
        {"an IPv4 address mapped into IPv6 is the IPv4 one", "::ffff:203.0.113.5", "", "",
         "203.0.113.5"},
    };
    for (const Case& item : cases) {
        EXPECT_EQ(request_client(item.peer, proxies, item.real_ip, item.forwarded_for), item.client)
            << item.what;
    }
}

TEST(ClientAddress, CountsAnIpv6ClientByItsSlash64) {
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
