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

bool is_port(std::string_view text) {
    return !text.empty() && text.size() <= 5 &&
           std::all_of(text.begin(), text.end(),
                       [](char digit) { return digit >= '0' && digit <= '9'; });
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

std::optional<std::string> address_in_header(std::string_view hop) {
    hop = trimmed(hop);
    if (hop.starts_with('[')) {
        // Only an IPv6 address is written in brackets, and a port may follow.
        const auto close = hop.find(']');
        if (close == std::string_view::npos) {
            return std::nullopt;
        }
        const auto after = hop.substr(close + 1);
        if (!after.empty() && !(after.front() == ':' && is_port(after.substr(1)))) {
            return std::nullopt;
        }
        hop = hop.substr(1, close - 1);
        if (hop.find(':') == std::string_view::npos) {
            return std::nullopt;
        }
    } else if (std::count(hop.begin(), hop.end(), ':') == 1) {
        // An IPv6 address has at least two colons, so one colon is an IPv4
        // address and its port.
        const auto colon = hop.find(':');
        if (!is_port(hop.substr(colon + 1))) {
            return std::nullopt;
        }
        hop = hop.substr(0, colon);
    }
    // A zone names the interface a link-local address was reached on; it is
    // no part of whom the client is.
    if (const auto percent = hop.find('%'); percent != std::string_view::npos) {
        if (percent + 1 == hop.size() ||
            hop.substr(0, percent).find(':') == std::string_view::npos) {
            return std::nullopt;
        }
        hop = hop.substr(0, percent);
    }
    return canonical_address(hop);
}

std::string request_client(std::string_view peer, const std::vector<std::string>& trusted_proxies,
                           ClientHeader header, const std::vector<std::string_view>& header_lines) {
    if (header_lines.empty() || !is_trusted_proxy(peer, trusted_proxies)) {
        return canonical_address(peer).value_or(std::string(peer));
    }
    // The proxy writes its line last: nginx replaces X-Real-IP outright, and
    // a proxy that appends to X-Forwarded-For, on the client's line or on a
    // line of its own, leaves its hop at the very end.
    std::string_view named = header_lines.back();
    if (header == ClientHeader::forwarded_for) {
        if (const auto comma = named.rfind(','); comma != std::string_view::npos) {
            named.remove_prefix(comma + 1);
        }
    }
    // A hop that names no address (a proxy's "unknown", or garbage) is not
    // looked behind: the hops before it are the client's own to write.
    if (auto address = address_in_header(named)) {
        return *address;
    }
    return canonical_address(peer).value_or(std::string(peer));
}

}  // namespace vorlane::service
