#pragma once

// Which client a request is counted under, for the sign-in throttle and the
// connection caps.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorlane::service {

// The one header a trusted reverse proxy names the client in. A proxy sets
// one of them; reading both would let a client write the one its proxy
// leaves alone and pick its own address.
enum class ClientHeader {
    // X-Real-IP, which nginx's "proxy_set_header X-Real-IP $remote_addr"
    // replaces whatever the client sent with.
    real_ip,
    // X-Forwarded-For, whose last hop, across every line of it, is the one
    // the proxy itself appended.
    forwarded_for,
};

// The address in its one canonical text (inet_ntop's), or nothing when the
// text is not an IPv4 or IPv6 address. An IPv4 address mapped into IPv6
// (::ffff:192.0.2.1) is the IPv4 one.
std::optional<std::string> canonical_address(std::string_view text);

// The address a proxy's header names in one of the forms proxies write:
// "192.0.2.1", "192.0.2.1:1234", "2001:db8::1", "[2001:db8::1]",
// "[2001:db8::1]:443", "fe80::1%eth0" (the zone is dropped). Canonical, or
// nothing for anything else.
std::optional<std::string> address_in_header(std::string_view hop);

// What clients are counted by: an IPv4 address, or a whole IPv6 /64, which
// one home or office usually holds entirely, so that a client cannot pass
// for thousands by taking another address of its own network each time.
// Anything that is not an address stays as it is.
std::string counting_group(std::string_view address);

// The client a request comes from. Only a peer that is one of the trusted
// reverse proxies may name it, in the configured header: the last line of
// X-Real-IP, or the last hop of X-Forwarded-For over all of its lines. The
// header of any other peer is ignored, since any client can write it, and so
// is a header that names no address. Answers the whole canonical address:
// the panel table tells two kiosks of one office apart by it, while the
// throttle and the caps count by its counting_group.
std::string request_client(std::string_view peer, const std::vector<std::string>& trusted_proxies,
                           ClientHeader header, const std::vector<std::string_view>& header_lines);

// Whether the peer is one of the trusted proxies (given canonically).
bool is_trusted_proxy(std::string_view peer, const std::vector<std::string>& trusted_proxies);

}  // namespace vorlane::service
