#pragma once

// The names the status page answers to. A browser sends, in Host, the name
// its user opened; a page of another site that has pointed its own name at
// this service (DNS rebinding) sends that name, and is refused, so that it
// cannot read the page's answers as if it were the page itself.

#include <string>
#include <string_view>
#include <vector>

namespace vorlane::service {

class HostNames {
  public:
    // `listen_host` is the address or name the service listens on; `names`
    // are the further names it is reached by (--host-name), such as the one
    // a reverse proxy passes on.
    HostNames(std::string_view listen_host, const std::vector<std::string>& names);

    // Whether a request's Host header names this service: empty (no browser
    // leaves it out), any IP address (no other site can own one of ours), a
    // loopback name (localhost and *.localhost), the listen name or one of
    // the names given; the port is not looked at.
    bool allows(std::string_view host_header) const;

    // Whether a request's Origin header is the status page's own: the page
    // as served at the Host the request names, or at the listen name or one
    // of the names given, on any port.
    bool is_own_origin(std::string_view origin, std::string_view host_header) const;

  private:
    bool is_named(std::string_view host) const;

    std::vector<std::string> names_;
};

}  // namespace vorlane::service
