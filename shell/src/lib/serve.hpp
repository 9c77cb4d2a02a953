#pragma once

#include <cstdint>
#include <functional>
#include <map>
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

    bool operator==(const Response&) const = default;
};

// One entry of an asset set made ready to serve: its bytes decompressed (and,
// for a page, made valid UTF-8) and the type its first bytes show.
struct PreparedAsset {
    std::vector<std::uint8_t> body;
    std::string_view sniffed_type;
};

// The answers of serve_asset() without its cost per request: every entry is
// decompressed and sniffed once, when this is built, so that answering only
// copies bytes. Entries that do not decompress are left out, which is how
// serve_asset() treats them too. Read-only once built, so any thread may
// serve from it.
class ServedAssets {
  public:
    explicit ServedAssets(const AssetSetView& assets);

    // The same answer as serve_asset(assets, origin, address).
    Response serve(std::string_view origin, std::string_view address) const;

  private:
    std::map<std::string, PreparedAsset, std::less<>> prepared_;
};

// Answers `address` from `assets`: status 200 with the entry (decompressed
// afresh; a shell that answers many requests keeps a ServedAssets instead), or the page's
// index.html when nothing closer matches, or status 500 "asset not found: <path>" when even that is
// absent. Exactly two headers: "Access-Control-Allow-Origin" (`origin`, the page's own origin, e.g.
// "vorlane://localhost") and "Content-Type".
Response serve_asset(const AssetSetView& assets, std::string_view origin, std::string_view address);

// The type for a requested path's extension, by the usual file-name
// conventions; "" when the extension is unknown or missing.
std::string_view content_type_for_extension(std::string_view path);

// The asset key for a path: split at "/" and "\", drop empty and "."
// segments, keep "..", join after one "/".
std::string asset_key(std::string_view path);

}  // namespace vorlane
