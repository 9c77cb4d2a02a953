#include "host_names.hpp"

#include <algorithm>
#include <cctype>

#include "client_address.hpp"

namespace vorlane::service {

namespace {

std::string lowercase(std::string_view text) {
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char each) { return static_cast<char>(std::tolower(each)); });
    return lower;
}

// The host of a Host header or an origin's authority, without its port, its
// IPv6 brackets or a final dot, in lower case.
std::string host_of(std::string_view authority) {
    if (authority.starts_with('[')) {
        const auto closing = authority.find(']');
        return lowercase(
            authority.substr(1, closing == std::string_view::npos ? authority.npos : closing - 1));
    }
    const auto colon = authority.find(':');
    std::string_view host = authority.substr(0, colon);
    if (host.ends_with('.')) {
        host.remove_suffix(1);
    }
    return lowercase(host);
}

bool is_loopback_name(std::string_view host) {
    return host == "localhost" || host.ends_with(".localhost");
}

}  // namespace

HostNames::HostNames(std::string_view listen_host, const std::vector<std::string>& names) {
    for (const std::string_view name : names) {
        names_.push_back(host_of(name));
    }
    if (!canonical_address(listen_host)) {
        names_.push_back(host_of(listen_host));
    }
}

bool HostNames::is_named(std::string_view host) const {
    return is_loopback_name(host) || std::find(names_.begin(), names_.end(), host) != names_.end();
}

bool HostNames::allows(std::string_view host_header) const {
    if (host_header.empty()) {
        return true;
    }
    const std::string host = host_of(host_header);
    return canonical_address(host).has_value() || is_named(host);
}

bool HostNames::is_own_origin(std::string_view origin, std::string_view host_header) const {
    std::string_view authority;
    for (const std::string_view scheme : {"http://", "https://"}) {
        if (origin.starts_with(scheme)) {
            authority = origin.substr(scheme.size());
        }
    }
    if (authority.empty() || authority.find('/') != std::string_view::npos) {
        return false;
    }
    // Behind a reverse proxy the service may see a Host of its own, not the
    // page's: the page's name is then one of the names given.
    return lowercase(authority) == lowercase(host_header) ||
           std::find(names_.begin(), names_.end(), host_of(authority)) != names_.end();
}

}  // namespace vorlane::service
