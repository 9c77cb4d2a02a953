// Fuzzes the answer to the web view's requests for the page's own addresses
// (serve_asset), on the page's real embedded asset set and on a small fixture
// set with corrupt, empty and odd entries and no "/index.html".
//
// Input: one selector byte, then the requested address. Bit 0 of the selector
// picks the fixture set, bit 1 puts the page's origin in front of the address.
//
// Besides "never crashes", it checks what the web view relies on: exactly the
// two headers, status 200 with one entry's full served bytes (or, only where
// no fallback exists, 500 with a readable text), the page and the icon typed
// by their content, the same answer with a query added, and asset keys of a
// canonical form.
#include <brotli/encode.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "asset_set.hpp"
#include "serve.hpp"
#include "text_codec.hpp"

namespace {

using vorlane::AssetEntry;
using vorlane::AssetSetView;
using vorlane::Response;

constexpr std::string_view kOrigin = "vorlane://localhost";

[[noreturn]] void fail(const char* what, std::string_view address) {
    std::fprintf(stderr, "invariant broken: %s\naddress: %.*s\n", what,
                 static_cast<int>(address.size()), address.data());
    std::abort();
}

std::vector<std::uint8_t> bytes_of(std::string_view text) {
    return {text.begin(), text.end()};
}

std::vector<std::uint8_t> brotli(const std::vector<std::uint8_t>& input) {
    std::size_t size = BrotliEncoderMaxCompressedSize(input.size()) + 16;
    std::vector<std::uint8_t> output(size);
    if (!BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                               input.size(), input.data(), &size, output.data())) {
        std::abort();
    }
    output.resize(size);
    return output;
}

bool ends_with_ignoring_case(std::string_view text, std::string_view suffix) {
    if (text.size() < suffix.size()) return false;
    for (std::size_t i = 0; i < suffix.size(); ++i) {
        char c = text[text.size() - suffix.size() + i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != suffix[i]) return false;
    }
    return true;
}

// One asset set with the bodies its entries are served with: decompressed,
// and made valid UTF-8 for ".html" keys. Entries that do not decompress have
// no served body and must never be answered.
class ServedSet {
  public:
    explicit ServedSet(AssetSetView view) : view_(view) {
        for (const AssetEntry& entry : view_.entries()) {
            auto bytes = view_.get(entry.key);
            if (!bytes) continue;
            if (entry.key.ends_with(".html")) {
                const std::string text = vorlane::to_valid_utf8(*bytes);
                bodies_.push_back(bytes_of(text));
            } else {
                bodies_.push_back(std::move(*bytes));
            }
            has_index_ = has_index_ || entry.key == "/index.html";
        }
    }

    AssetSetView view() const { return view_; }
    bool has_index() const { return has_index_; }
    bool serves(const std::vector<std::uint8_t>& body) const {
        for (const auto& served : bodies_) {
            if (served == body) return true;
        }
        return false;
    }

  private:
    AssetSetView view_;
    std::vector<std::vector<std::uint8_t>> bodies_;
    bool has_index_ = false;
};

// A small set laid out like a generated one, without "/index.html" so that
// the "asset not found" answer is reachable.
class FixtureSet {
  public:
    FixtureSet() {
        add("/app.html", brotli(bytes_of("<!DOCTYPE html><title>app</title>")));
        // Not UTF-8: served as text with replacement characters.
        add("/docs/index.html", brotli(bytes_of("<html>\xff\xfe caf\xc3 \xe9</html>")));
        add("/logo.svg", brotli(bytes_of("<svg xmlns=\"http://www.w3.org/2000/svg\"/>")));
        add("/data.json", brotli(bytes_of("{\"a\": [1, 2]}")));
        add("/empty.txt", brotli({}));
        add("/ico/a.ico", brotli({0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x10, 0x10}));
        add("/../segredo.txt", brotli(bytes_of("fora da pasta")));
        add("/p\xc3\xa1gina.html", brotli(bytes_of("<p>acentos</p>")));
        // Corrupt entries: not Brotli at all, and a valid stream with a stray
        // byte after it. Both count as absent.
        add("/broken.js", bytes_of("not brotli at all"));
        std::vector<std::uint8_t> trailing = brotli(bytes_of("x"));
        trailing.push_back(0x2a);
        add("/trailing.css", trailing);
        for (std::size_t i = 0; i < keys_.size(); ++i) {
            entries_.push_back(AssetEntry{keys_[i], data_[i]});
        }
    }

    AssetSetView view() const { return AssetSetView(entries_); }

  private:
    void add(std::string key, std::vector<std::uint8_t> stored) {
        keys_.push_back(std::move(key));
        data_.push_back(std::move(stored));
    }

    std::deque<std::string> keys_;
    std::deque<std::vector<std::uint8_t>> data_;
    std::vector<AssetEntry> entries_;
};

bool same(const Response& a, const Response& b) {
    return a.status == b.status && a.headers == b.headers && a.body == b.body;
}

bool starts_with_bytes(const std::vector<std::uint8_t>& body, std::string_view prefix) {
    return body.size() >= prefix.size() &&
           std::string_view(reinterpret_cast<const char*>(body.data()), prefix.size()) == prefix;
}

void check_key_form(std::string_view path) {
    const std::string key = vorlane::asset_key(path);
    if (key.empty() || key.front() != '/') fail("asset key without leading /", path);
    if (key.size() > 1 && key.back() == '/') fail("asset key ending with /", path);
    if (key.find("//") != std::string::npos) fail("asset key with an empty segment", path);
    if (key.find('\\') != std::string::npos) fail("asset key with a backslash", path);
    if (key.find("/./") != std::string::npos || key.ends_with("/.")) {
        fail("asset key with a . segment", path);
    }
}

void check_answer(const ServedSet& set, std::string_view address, const Response& response) {
    if (response.headers.size() != 2 ||
        response.headers[0].first != "Access-Control-Allow-Origin" ||
        response.headers[0].second != kOrigin || response.headers[1].first != "Content-Type" ||
        response.headers[1].second.empty()) {
        fail("headers other than the origin and the content type", address);
    }
    const std::string_view type = response.header("Content-Type");
    if (response.status == 500) {
        if (set.has_index()) fail("not found although index.html is always a fallback", address);
        if (type != "text/plain") fail("not-found answer not typed text/plain", address);
        if (!starts_with_bytes(response.body, "asset not found: ")) {
            fail("not-found answer without its text", address);
        }
        const std::string_view text(reinterpret_cast<const char*>(response.body.data()),
                                    response.body.size());
        if (vorlane::to_valid_utf8(text) != text) fail("not-found text is not UTF-8", address);
        return;
    }
    if (response.status != 200) fail("status other than 200 or 500", address);
    if (!set.serves(response.body)) fail("body that is not one entry's served bytes", address);

    // The requested path, as far as its extension goes: what precedes the
    // query or fragment. ".svg" takes its type from the name, whatever the body.
    std::string_view path = address.substr(0, address.find_first_of("?#"));
    if (!path.empty() && path.back() == '/') path.remove_suffix(1);
    const bool svg_name = ends_with_ignoring_case(vorlane::percent_decode(path), ".svg");
    if (!svg_name && starts_with_bytes(response.body, "<!DOCTYPE html") && type != "text/html") {
        fail("an HTML page not typed text/html", address);
    }
    if (!svg_name && starts_with_bytes(response.body, std::string_view("\0\0\1\0", 4)) &&
        type != "image/vnd.microsoft.icon") {
        fail("an icon not typed image/vnd.microsoft.icon", address);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const ServedSet real_set(vorlane::bundled_asset_set());
    static const FixtureSet fixture;
    static const ServedSet fixture_set(fixture.view());
    if (size == 0) return 0;

    const std::uint8_t selector = data[0];
    const ServedSet& set = (selector & 1) != 0 ? fixture_set : real_set;
    const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
    std::string address = (selector & 2) != 0 ? std::string(kOrigin) : std::string();
    address += rest;

    check_key_form(rest);
    const Response response = vorlane::serve_asset(set.view(), kOrigin, address);
    check_answer(set, address, response);
    // The query plays no part: the same address with one added is the same
    // request, and gets the very same answer (which also shows that answers
    // do not depend on earlier requests).
    if (address.find_first_of("?#") == std::string::npos &&
        !same(response, vorlane::serve_asset(set.view(), kOrigin, address + "?v=2"))) {
        fail("a query changed the answer", address);
    }
    return 0;
}
