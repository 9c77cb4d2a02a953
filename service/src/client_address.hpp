#pragma once

// Which client a request is counted under, for the sign-in throttle and the
// connection caps.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorlane::service {

// The address in its one canonical text (inet_ntop's), or nothing when the
// text is not an IPv4 or IPv6 address. An IPv4 address mapped into IPv6
// (::ffff:192.0.2.1) is the IPv4 one.
std::optional<std::string> canonical_address(std::string_view text);

// What clients are counted by: an IPv4 address, or a whole IPv6 /64, which
// one home or office usually holds entirely, so that a client cannot pass
// for thousands by taking another address of its own network each time.
// Anything that is not an address stays as it is.
std::string counting_group(std::string_view address);

// The client a request comes from. Only a peer that is one of the trusted
// reverse proxies may name it: X-Real-IP, or else the last hop of
// X-Forwarded-For (the one that proxy itself added). The header of any other
// peer is ignored, since any client can write it. Answers the counting group.
std::string request_client(std::string_view peer, const std::vector<std::string>& trusted_proxies,
                           std::string_view real_ip, std::string_view forwarded_for);

// Whether the peer is one of the trusted proxies (given canonically).
bool is_trusted_proxy(std::string_view peer, const std::vector<std::string>& trusted_proxies);

}  // namespace vorlane::service
