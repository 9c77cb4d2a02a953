/*
 * Answers a web view's requests from a set of compressed assets. An address is reduced to a
 * decoded path, the path is tried as several asset keys, and the entry found gives the body and
 * the content type. The one-off serve_asset and the long-lived ServedAssets share both the
 * preparing of entries and the choice of answer; they differ in the lookup they hand over, which
 * either decompresses at that moment or reads a map filled by the constructor. A lookup answers
 * null for an entry that is absent or does not decompress, and the search then goes on to the next
 * key.
 */
#include "serve.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <set>
#include <span>

#include "mime_sniff.hpp"
#include "text_codec.hpp"

namespace vorlane {
namespace {

bool ends_with_case_insensitive(std::string_view text, std::string_view suffix) {
    if (text.size() < suffix.size()) {
        return false;
    }
    // The size check above keeps this start iterator inside the text. Only ASCII letters are
    // folded, so the result does not depend on the locale.
    return std::equal(suffix.begin(), suffix.end(),
                      text.end() - static_cast<std::ptrdiff_t>(suffix.size()), [](char a, char b) {
                          auto lower = [](char c) {
                              return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
                          };
                          return lower(a) == lower(b);
                      });
}

// The requested path, decoded, without leading or trailing "/", "index.html"
// when empty.
std::string requested_path(std::string_view origin, std::string_view address) {
    // The query and fragment go before decoding, so an escaped "%3F" or "%23" in a file name stays
    // part of the path.
    address = address.substr(0, address.find_first_of("?#"));
    std::string_view path;
    // Only this origin's own addresses have a path: "vorlane://localhostile/x"
    // belongs to another host.
    if (address.substr(0, origin.size()) == origin) {
        std::string_view rest = address.substr(origin.size());
        if (rest.empty() || rest.front() == '/') {
            path = rest;
        }
    }
    // One trailing slash is dropped, so "/docs/" asks for the same as "/docs", and a bare "/"
    // becomes empty and ends as "index.html".
    if (!path.empty() && path.back() == '/') {
        path.remove_suffix(1);
    }
    std::string decoded = to_valid_utf8(percent_decode(path));
    if (decoded.empty()) {
        return "index.html";
    }
    if (decoded.front() == '/') {
        decoded.erase(0, 1);
    }
    return decoded;
}

std::optional<PreparedAsset> prepare(std::string_view key,
                                     std::span<const std::uint8_t> compressed) {
    std::optional<std::vector<std::uint8_t>> bytes = asset_bytes(compressed);
    if (!bytes) {
        return std::nullopt;
    }
    PreparedAsset prepared;
    // The test is on the entry's key, not on the requested path, so a page is made valid UTF-8
    // whichever address led to it.
    if (key.ends_with(".html")) {
        const std::string text = to_valid_utf8(*bytes);
        prepared.body.assign(text.begin(), text.end());
    } else {
        prepared.body = std::move(*bytes);
    }
    // Sniffing comes last because it must see the bytes that will be served, after any UTF-8
    // repair.
    prepared.sniffed_type = sniff_mime_type(prepared.body);
    return prepared;
}

// The answer for an address: the first of the path, the path with ".html",
// its "index.html" and the root's "index.html" that exists, typed by its
// bytes (or by its extension where the bytes say nothing useful). `lookup`
// answers the prepared entry for a key (or null when there is none), so that
// the one-off and the long-lived server answer alike.
template <typename Lookup>
Response answer(const Lookup& lookup, std::string_view origin, std::string_view address) {
    const std::string path = requested_path(origin, address);
    Response response;
    response.headers.emplace_back("Access-Control-Allow-Origin", std::string(origin));

    const PreparedAsset* found = nullptr;
    // The order runs from the closest match to the most general. For "about" the keys are
    // "/about", "/about.html", "/about/index.html" and "/index.html"; the last lets an address the
    // page routes itself still load the page.
    for (const std::string& candidate :
         {path, path + ".html", path + "/index.html", std::string("index.html")}) {
        found = lookup(asset_key(candidate));
        if (found != nullptr) {
            break;
        }
    }
    if (found == nullptr) {
        response.status = 500;
        response.headers.emplace_back("Content-Type", "text/plain");
        const std::string text = "asset not found: " + path;
        response.body.assign(text.begin(), text.end());
        return response;
    }

    // The body is copied, since the entry belongs to the lookup and a ServedAssets will serve it
    // again.
    response.body = found->body;
    std::string_view type = found->sniffed_type;
    // The extension comes from the requested path, not from the key that matched: "about" answered
    // by "/about.html" has none, so the sniffed type stands.
    const std::string_view by_extension = content_type_for_extension(path);
    const bool unrecognised = type == kTextPlain || type == kOctetStream;
    // A script usually sniffs as plain text, and its ".js" then makes it text/javascript. A path
    // ending in ".svg" takes its type from the extension whatever the bytes showed.
    if ((unrecognised || ends_with_case_insensitive(path, ".svg")) && !by_extension.empty()) {
        type = by_extension;
    }
    response.status = 200;
    response.headers.emplace_back("Content-Type", std::string(type));
    return response;
}

}  // namespace

std::string_view Response::header(std::string_view name) const {
    for (const auto& [header_name, value] : headers) {
        // With a repeated name the first header wins. The view points into this Response and lasts
        // no longer than its headers do.
        if (header_name == name) {
            return value;
        }
    }
    return {};
}

std::string asset_key(std::string_view path) {
    std::string key;
    std::size_t start = 0;
    // The bound includes path.size() so that the last segment is handled by the same loop.
    // "a//./b" gives the segments "a", "", "." and "b", and the key "/a/b"; a path with no usable
    // segment gives "/".
    while (start <= path.size()) {
        std::size_t end = path.find_first_of("/\\", start);
        if (end == std::string_view::npos) {
            end = path.size();
        }
        std::string_view segment = path.substr(start, end - start);
        if (!segment.empty() && segment != ".") {
            key += '/';
            key += segment;
        }
        start = end + 1;
    }
    return key.empty() ? "/" : key;
}

std::string_view content_type_for_extension(std::string_view path) {
    struct Extension {
        std::string_view suffix;
        std::string_view type;
    };
    // Each suffix starts with its only dot, so at most one row can match a name and the order of
    // rows does not matter. The array's size is written out and has to be raised with a new row.
    static constexpr std::array<Extension, 27> kExtensions = {{
        {".html", "text/html"},
        {".htm", "text/html"},
        {".js", "text/javascript"},
        {".mjs", "text/javascript"},
        {".css", "text/css"},
        {".json", "application/json"},
        {".map", "application/json"},
        {".txt", "text/plain"},
        {".csv", "text/csv"},
        {".xml", "application/xml"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},
        {".gif", "image/gif"},
        {".webp", "image/webp"},
        {".ico", "image/vnd.microsoft.icon"},
        {".bmp", "image/bmp"},
        {".mp3", "audio/mpeg"},
        {".wav", "audio/wav"},
        {".ogg", "audio/ogg"},
        {".mp4", "video/mp4"},
        {".webm", "video/webm"},
        {".woff", "font/woff"},
        {".woff2", "font/woff2"},
        {".ttf", "font/ttf"},
        {".wasm", "application/wasm"},
    }};
    // Only the last segment's extension counts.
    std::string_view name = path.substr(
        path.find_last_of("/\\") == std::string_view::npos ? 0 : path.find_last_of("/\\") + 1);
    // The name must be longer than the suffix: a file called just ".html" has no extension and
    // gets no type.
    for (const auto& extension : kExtensions) {
        if (ends_with_case_insensitive(name, extension.suffix) &&
            name.size() > extension.suffix.size()) {
            return extension.type;
        }
    }
    return {};
}

Response serve_asset(const AssetSetView& assets, std::string_view origin,
                     std::string_view address) {
    // This holds the entry the lookup points to, so it has to live outside the lambda until the
    // answer has copied the body. Each further lookup that finds an entry overwrites it.
    std::optional<PreparedAsset> held;
    const auto decompress_on_demand = [&](const std::string& key) -> const PreparedAsset* {
        const AssetEntry* entry = assets.find(key);
        if (entry == nullptr) {
            return nullptr;
        }
        held = prepare(entry->key, entry->compressed);
        return held ? &*held : nullptr;
    };
    return answer(decompress_on_demand, origin, address);
}

ServedAssets::ServedAssets(const AssetSetView& assets) {
    std::set<std::string_view> seen;
    for (const AssetEntry& entry : assets.entries()) {
        // Only the first entry of a key counts, as in the set's own lookup,
        // even when it does not decompress and a later one would.
        if (!seen.insert(entry.key).second) {
            continue;
        }
        // An entry that does not decompress gets no place in the map, so serving it finds nothing
        // and moves on to the next key.
        if (std::optional<PreparedAsset> prepared = prepare(entry.key, entry.compressed)) {
            prepared_.emplace(std::string(entry.key), std::move(*prepared));
        }
    }
}

Response ServedAssets::serve(std::string_view origin, std::string_view address) const {
    const auto look_up = [this](const std::string& key) -> const PreparedAsset* {
        const auto found = prepared_.find(key);
        // The pointer stays valid because the map does not change after construction.
        return found == prepared_.end() ? nullptr : &found->second;
    };
    return answer(look_up, origin, address);
}

}  // namespace vorlane
