#pragma once

#include <string>
#include <string_view>

namespace vorlane::gtk {

// The page is served by the shell itself under this custom scheme. WebKitGTK
// does not let a program answer "http" requests, so the origin is
// "vorlane://localhost": the same on every run, which keeps the page's local
// storage where it was left.
inline constexpr std::string_view kPageScheme = "vorlane";
inline constexpr std::string_view kPageOrigin = "vorlane://localhost";

// The address of `page` (a path inside the asset set, like "index.html").
inline std::string page_address(std::string_view page) {
    std::string address(kPageOrigin);
    if (!page.starts_with('/')) address += '/';
    address += page;
    return address;
}

// Whether `uri` is an address of the page's own origin. The origin must be
// followed by the end, a path, a query or a fragment: "vorlane://localhost.evil"
// or "vorlane://localhost:1" are other origins.
inline bool is_own_origin(std::string_view uri) {
    if (!uri.starts_with(kPageOrigin)) return false;
    std::string_view rest = uri.substr(kPageOrigin.size());
    return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

}  // namespace vorlane::gtk
