#pragma once

#include <string>
#include <string_view>

namespace vorlane::win32 {

// The page is served by the shell itself under a plain-http host name that the
// shell reserves below "localhost": the web view hands every request for it to
// the shell (WebResourceRequested), and the origin is the same on every run,
// which keeps the page's local storage where it was left.
inline constexpr std::string_view kPageOrigin = "http://vorlane.localhost";
inline constexpr std::wstring_view kPageFilter = L"http://vorlane.localhost/*";

// The address of `page` (a path inside the asset set, like "index.html").
inline std::string page_address(std::string_view page) {
    std::string address(kPageOrigin);
    if (!page.starts_with('/')) address += '/';
    address += page;
    return address;
}

// Whether `uri` is an address of the page's own origin: the origin followed by
// the end, a path, a query or a fragment ("http://vorlane.localhost.evil" and
// "http://vorlane.localhost:81" are other origins).
inline bool is_own_origin(std::string_view uri) {
    if (!uri.starts_with(kPageOrigin)) return false;
    std::string_view rest = uri.substr(kPageOrigin.size());
    return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

}  // namespace vorlane::win32
