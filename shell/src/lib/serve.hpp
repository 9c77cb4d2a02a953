#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "asset_set.hpp"

namespace vorlane {

// The answer to one request of the web view for an address of the page's
// origin.
struct Response {
    int status = 0;
    std::vector<std::pair<std::string, std::string>> headers;
    std::vector<std::uint8_t> body;

    // The value of header `name` (exact name), or "" when absent.
    std::string_view header(std::string_view name) const;
};

// Answers `address` from `assets`: status 200 with the entry (decompressed
// afresh), or the page's index.html when nothing closer matches, or status 500
// "asset not found: <path>" when even that is absent. Exactly two headers:
// "Access-Control-Allow-Origin" (`origin`, the page's own origin, e.g.
// "vorlane://localhost") and "Content-Type".
Response serve_asset(const AssetSetView& assets, std::string_view origin, std::string_view address);

// The type for a requested path's extension, by the usual file-name
// conventions; "" when the extension is unknown or missing.
std::string_view content_type_for_extension(std::string_view path);

// The asset key for a path (steps of the key rule: split at "/" and "\",
// drop empty and "." segments, keep "..", join after one "/").
std::string asset_key(std::string_view path);

}  // namespace vorlane
