#include "client_address.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <array>
#include <cstring>

namespace vorlane::service {

namespace {

std::string_view trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

std::string text_of(int family, const void* address) {
    std::array<char, INET6_ADDRSTRLEN> text{};
    return inet_ntop(family, address, text.data(), text.size()) != nullptr ? text.data()
                                                                           : std::string{};
}

}  // namespace

std::optional<std::string> canonical_address(std::string_view text) {
    // inet_pton wants a terminated string and no more than an address.
    if (text.empty() || text.size() >= INET6_ADDRSTRLEN) {
        return std::nullopt;
    }
    const std::string terminated(text);
    in_addr v4{};
    if (inet_pton(AF_INET, terminated.c_str(), &v4) == 1) {
        return text_of(AF_INET, &v4);
    }
    in6_addr v6{};
    if (inet_pton(AF_INET6, terminated.c_str(), &v6) == 1) {
        if (IN6_IS_ADDR_V4MAPPED(&v6)) {
            std::memcpy(&v4, &v6.s6_addr[12], sizeof v4);
            return text_of(AF_INET, &v4);
        }
        return text_of(AF_INET6, &v6);
    }
    return std::nullopt;
}

std::string counting_group(std::string_view address) {
    const auto canonical = canonical_address(address);
    if (!canonical) {
        return std::string(address);
    }
    in6_addr v6{};
    if (inet_pton(AF_INET6, canonical->c_str(), &v6) != 1) {
        return *canonical;
    }
    std::fill(std::begin(v6.s6_addr) + 8, std::end(v6.s6_addr), std::uint8_t{0});
    return text_of(AF_INET6, &v6) + "/64";
}

bool is_trusted_proxy(std::string_view peer, const std::vector<std::string>& trusted_proxies) {
    const auto canonical = canonical_address(peer);
    return canonical && std::find(trusted_proxies.begin(), trusted_proxies.end(), *canonical) !=
                            trusted_proxies.end();
}

std::string request_client(std::string_view peer, const std::vector<std::string>& trusted_proxies,
                           std::string_view real_ip, std::string_view forwarded_for) {
    if (is_trusted_proxy(peer, trusted_proxies)) {
        if (auto named = canonical_address(trimmed(real_ip))) {
            return *named;
        }
        const auto comma = forwarded_for.rfind(',');
        const auto last_hop = trimmed(
            comma == std::string_view::npos ? forwarded_for : forwarded_for.substr(comma + 1));
        if (auto named = canonical_address(last_hop)) {
            return *named;
        }
    }
    return canonical_address(peer).value_or(std::string(peer));
}

}  // namespace vorlane::service
