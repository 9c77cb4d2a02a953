/*
 * Checks how an address becomes a response: which asset is chosen, with which content type,
 * headers and body. Most requests go through serve_both_ways, which compares the one-off function
 * with a prepared ServedAssets. The first tables use the bundled assets and compare bodies with
 * files on disk; later ones use small fixture sets with entries made to hit one rule each. The
 * last tests look at decompression and at the key built from a path. An address with no matching
 * entry gets the index page with status 200, and a 500 appears when that page is absent too.
 */
#include "serve.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "fixture_assets.hpp"

namespace vorlane {
namespace {

using testing_support::bytes_of;
using testing_support::FixtureAssets;
using testing_support::read_file;

// Used both as the origin passed to the server and as the expected Access-Control-Allow-Origin
// value.
constexpr std::string_view kOrigin = "vorlane://localhost";

std::string text_of(const std::vector<std::uint8_t>& bytes) {
    return {bytes.begin(), bytes.end()};
}

// The one-off answer and that of a server built once for the set: the two
// must never differ.
Response serve_both_ways(const AssetSetView& assets, std::string_view address) {
    Response once = serve_asset(assets, kOrigin, address);
    Response prepared = ServedAssets(assets).serve(kOrigin, address);
    // Compared inside EXPECT_TRUE so that a failure prints the address and not two whole bodies.
    EXPECT_TRUE(once == prepared) << address;
    return once;
}

void expect_two_headers(const Response& response, std::string_view type) {
    // A failed ASSERT returns from this helper alone; the calling test goes on with its own
    // checks.
    ASSERT_EQ(response.headers.size(), 2u);
    EXPECT_EQ(response.header("Access-Control-Allow-Origin"), kOrigin);
    EXPECT_EQ(response.header("Content-Type"), type);
}

// --- The product's asset set ------------------------------------------------

std::vector<std::uint8_t> staged_index() {
    return read_file(VORLANE_STAGED_INDEX);
}
std::vector<std::uint8_t> page_file(const std::string& name) {
    return read_file(std::string(VORLANE_PAGE_DIR) + "/" + name);
}

struct RealSetCase {
    // Becomes part of the test name, so it must be unique in its table and hold only letters,
    // digits and underscores.
    const char* name;
    // GoogleTest finds this by argument-dependent lookup and prints the row's name instead of a
    // dump of its fields.
    friend void PrintTo(const RealSetCase& row, std::ostream* out) { *out << row.name; }
    std::string address;
    std::string served_file;  // "index" for the staged page, else a file of src/
    std::string content_type;
};

class RealAssetSet : public testing::TestWithParam<RealSetCase> {};

TEST_P(RealAssetSet, ServesTheEntryWithItsType) {
    const RealSetCase& row = GetParam();
    Response response = serve_both_ways(bundled_asset_set(), row.address);
    EXPECT_EQ(response.status, 200);
    expect_two_headers(response, row.content_type);
    std::vector<std::uint8_t> expected;
    // served_file picks where the expected bytes come from: two special words, a font prefix, or
    // else a name in the page directory.
    if (row.served_file == "index") {
        expected = staged_index();
    } else if (row.served_file == "vue") {
        expected = read_file(VORLANE_VUE_JS);
    } else if (row.served_file.starts_with("fonts/")) {
        // substr(5) removes "fonts" but keeps the slash, so "fonts/x.woff2" becomes "/x.woff2" and
        // can be joined directly to the font directory.
        expected = read_file(std::string(VORLANE_FONT_DIR) + row.served_file.substr(5));
    } else {
        expected = page_file(row.served_file);
    }
    // Without this, an empty expected file would match an empty body and the row would prove
    // nothing.
    ASSERT_FALSE(expected.empty());
    // The sizes are compared separately because they give a readable failure, while the byte
    // comparison below just says true or false.
    EXPECT_EQ(response.body.size(), expected.size());
    EXPECT_TRUE(response.body == expected);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, RealAssetSet,
    testing::Values(
        RealSetCase{"root", "vorlane://localhost/", "index", "text/html"},
        RealSetCase{"root_without_slash", "vorlane://localhost", "index", "text/html"},
        RealSetCase{"index", "vorlane://localhost/index.html", "index", "text/html"},
        RealSetCase{"index_with_query", "vorlane://localhost/index.html?unidade=1&x=%2F", "index",
                    "text/html"},
        RealSetCase{"root_with_query", "vorlane://localhost/?a=b", "index", "text/html"},
        RealSetCase{"index_with_fragment", "vorlane://localhost/index.html#painel", "index",
                    "text/html"},
        RealSetCase{"fragment_before_query", "vorlane://localhost/#x?y", "index", "text/html"},
        RealSetCase{"icon", "vorlane://localhost/icon_client.ico", "icon_client.ico",
                    "image/vnd.microsoft.icon"},
        RealSetCase{"icon_percent_5F", "vorlane://localhost/icon%5Fclient.ico", "icon_client.ico",
                    "image/vnd.microsoft.icon"},
        RealSetCase{"icon_percent_5f_lower", "vorlane://localhost/icon%5fclient.ico",
                    "icon_client.ico", "image/vnd.microsoft.icon"},
        RealSetCase{"capital_letters_fall_back_to_page", "vorlane://localhost/INDEX.HTML", "index",
                    "text/html"},
        // The chime exists in this set and is an MP3 with an ID3 tag.
        RealSetCase{"chime", "vorlane://localhost/ding.mp3", "ding.mp3", "audio/mpeg"},
        RealSetCase{"vue_fallback", "vorlane://localhost/vendor/vue-2.7.16.js", "vue",
                    "text/javascript"},
        RealSetCase{"roboto_fallback", "vorlane://localhost/fonts/roboto-latin-700-normal.woff2",
                    "fonts/roboto-latin-700-normal.woff2", "font/woff2"},
        RealSetCase{"any_other_path", "vorlane://localhost/sincronizar/painel.php", "index",
                    "text/html"},
        RealSetCase{"trailing_slash", "vorlane://localhost/icon_client.ico/", "icon_client.ico",
                    "image/vnd.microsoft.icon"},
        RealSetCase{"other_origin_gives_empty_path", "https://example.org/icon_client.ico", "index",
                    "text/html"},
        RealSetCase{"lookalike_host", "vorlane://localhostile/icon_client.ico", "index",
                    "text/html"}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(RealAssetSetFacts, IconIsServedWithTheFileSizeAndTwoRequestsGiveIdenticalBytes) {
    Response first = serve_asset(bundled_asset_set(), kOrigin, "vorlane://localhost/index.html");
    Response second = serve_asset(bundled_asset_set(), kOrigin, "vorlane://localhost/index.html");
    // Both responses come from separate one-off calls, so equal bodies show that the result does
    // not depend on an earlier request.
    EXPECT_TRUE(first.body == second.body);

    Response icon =
        serve_asset(bundled_asset_set(), kOrigin, "vorlane://localhost/icon_client.ico");
    EXPECT_EQ(icon.body.size(), page_file("icon_client.ico").size());
    EXPECT_EQ(icon.header("Content-Type"), "image/vnd.microsoft.icon");
}

TEST(RealAssetSetFacts, HoldsEveryFileOfThePageDirectoryAndTheVueAndFontFallbacks) {
    std::vector<std::string> keys;
    for (const auto& entry : bundled_asset_set().entries()) {
        keys.emplace_back(entry.key);
        // An entry that is listed must also be retrievable by its key; has_value is false for one
        // that cannot be delivered.
        EXPECT_TRUE(bundled_asset_set().get(entry.key).has_value()) << entry.key;
    }
    // A superset match lets the bundle gain files without breaking this test, while losing one of
    // these four fails it.
    EXPECT_THAT(keys, testing::IsSupersetOf({"/index.html", "/icon_client.ico", "/ding.mp3",
                                             "/vendor/vue-2.7.16.js"}));
    // Every Roboto weight the page uses, for the Latin and extended Latin ranges.
    for (const char* weight : {"300", "400", "700", "900"}) {
        // Four weights times two subsets make eight keys, for example
        // "/fonts/roboto-latin-ext-700-normal.woff2".
        for (const char* subset : {"latin", "latin-ext"}) {
            EXPECT_THAT(keys, testing::Contains(std::string("/fonts/roboto-") + subset + "-" +
                                                weight + "-normal.woff2"));
        }
    }
}

TEST(RealAssetSetFacts, ThePageCarriesTheConfiguredServiceAddress) {
    const std::string page = text_of(staged_index());
    // The marker comment, the single space and the quoted address must appear in the page exactly
    // like this, so a change to the page's spacing or quotes fails the test.
    const std::string literal = "/*@service-url*/ \"" + std::string(VORLANE_SERVICE_URL) + "\"";
    EXPECT_NE(page.find(literal), std::string::npos);
}

// --- Fixture sets --------------------------------------------------------------

const std::string kPage = "<!DOCTYPE html><html><body>painel</body></html>";

struct FixtureCase {
    const char* name;
    friend void PrintTo(const FixtureCase& row, std::ostream* out) { *out << row.name; }
    std::string address;
    std::string body;  // expected body text
    std::string content_type;
};

FixtureAssets& fixture_set() {
    // Built on first use and kept until the program ends, so the rows share one set and its view
    // stays valid between them.
    static FixtureAssets set = [] {
        FixtureAssets assets;
        // Several entries exist to expose a wrong choice. "/a/../b.txt" and "/b.txt" have
        // different bodies, so resolving the dot-dot would return "b at the top". The key made of
        // the bytes EF BF BD is the UTF-8 replacement character, which undecodable escapes turn
        // into. "/page.txt" and "/drawing.svg" set their content against their extension, and
        // "/corrupt.js" holds bytes that are not a brotli stream.
        assets.add("/index.html", kPage)
            .add("/about.html", "<html><p>sobre</p></html>")
            .add("/docs/index.html", "<html>docs</html>")
            .add("/a/b.txt", "a/b")
            .add("/b.txt", "b at the top")
            .add("/a/../b.txt", "dot-dot kept")
            .add("/\xEF\xBF\xBD.txt", "replacement")
            .add("/script.js", "const x = 1;")
            .add("/page.txt", "  <!doctype HTML>\n<p>")
            .add("/drawing.svg", "<html >not really html</html>")
            .add("/unknown.bin1", bytes_of(std::string_view("\x01\x02\x03", 3)))
            .add("/notes.xyz", "plain words")
            .add("/bom.css",
                 "\xEF\xBB\xBF"
                 "body{}")
            .add("/broken.html", "<html>\xC3\x28 and \xFF</html>")
            .add_raw("/corrupt.js", bytes_of("this is not brotli"));
        return assets;
    }();
    return set;
}

class FixtureAssetSet : public testing::TestWithParam<FixtureCase> {};

TEST_P(FixtureAssetSet, Serves) {
    const FixtureCase& row = GetParam();
    Response response = serve_both_ways(fixture_set().view(), row.address);
    // Rows that end at a fallback also expect 200; the status does not reveal that the requested
    // path was missing.
    EXPECT_EQ(response.status, 200);
    expect_two_headers(response, row.content_type);
    EXPECT_EQ(text_of(response.body), row.body);
}

// Escapes are decoded before the path is split, so "a%5Cb.txt" becomes "a\b.txt" and then the
// segments a and b.txt. The two bytes of "%E2%82" are an unfinished UTF-8 sequence and give one
// replacement character, not two. In the broken page the byte C3 is replaced but the 28 after it
// survives as "(", and FF is replaced as well. Sniffing HTML ignores leading spaces and letter
// case and wins over the extension, except for SVG.
INSTANTIATE_TEST_SUITE_P(
    Rows, FixtureAssetSet,
    testing::Values(
        FixtureCase{"html_fallback", "vorlane://localhost/about", "<html><p>sobre</p></html>",
                    "text/html"},
        FixtureCase{"index_fallback_in_folder", "vorlane://localhost/docs/", "<html>docs</html>",
                    "text/html"},
        FixtureCase{"dot_segments_dropped", "vorlane://localhost/./a/./b.txt", "a/b", "text/plain"},
        FixtureCase{"empty_segments_dropped", "vorlane://localhost//a//b.txt", "a/b", "text/plain"},
        FixtureCase{"dot_dot_segment_kept", "vorlane://localhost/a/../b.txt", "dot-dot kept",
                    "text/plain"},
        FixtureCase{"encoded_dot_dot_kept", "vorlane://localhost/a/%2E%2E/b.txt", "dot-dot kept",
                    "text/plain"},
        FixtureCase{"backslash_splits", "vorlane://localhost/a\\b.txt", "a/b", "text/plain"},
        FixtureCase{"encoded_backslash_splits", "vorlane://localhost/a%5Cb.txt", "a/b",
                    "text/plain"},
        FixtureCase{"non_utf8_escape_is_replacement", "vorlane://localhost/%FF.txt", "replacement",
                    "text/plain"},
        FixtureCase{"truncated_utf8_escape_is_replacement", "vorlane://localhost/%E2%82.txt",
                    "replacement", "text/plain"},
        FixtureCase{"text_takes_extension_type", "vorlane://localhost/script.js", "const x = 1;",
                    "text/javascript"},
        FixtureCase{"sniffed_html_beats_extension", "vorlane://localhost/page.txt",
                    "  <!doctype HTML>\n<p>", "text/html"},
        FixtureCase{"svg_always_by_extension", "vorlane://localhost/drawing.svg",
                    "<html >not really html</html>", "image/svg+xml"},
        FixtureCase{"binary_unknown_extension", "vorlane://localhost/unknown.bin1",
                    std::string("\x01\x02\x03", 3), "application/octet-stream"},
        FixtureCase{"text_unknown_extension", "vorlane://localhost/notes.xyz", "plain words",
                    "text/plain"},
        FixtureCase{"byte_order_mark_then_extension", "vorlane://localhost/bom.css",
                    "\xEF\xBB\xBF"
                    "body{}",
                    "text/css"},
        FixtureCase{"html_body_made_valid_utf8", "vorlane://localhost/broken.html",
                    "<html>\xEF\xBF\xBD( and \xEF\xBF\xBD</html>", "text/html"},
        FixtureCase{"corrupt_brotli_is_absent", "vorlane://localhost/corrupt.js", kPage,
                    "text/html"},
        // Without a chime in the set, the page answers for it.
        FixtureCase{"missing_chime_gets_the_page", "vorlane://localhost/ding.mp3", kPage,
                    "text/html"}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(ServeWithoutIndex, AnswersStatus500WithThePath) {
    FixtureAssets assets;
    // The index entry is present but cannot be decompressed, so it counts as absent and the
    // fallback has nothing to serve.
    assets.add("/other.txt", "x").add_raw("/index.html", bytes_of("corrupt, so absent"));
    // The message shows the path without its leading slash and query, so "/missing/file.js?x" is
    // reported as "missing/file.js". The root is reported as "index.html", the name it stands for.
    for (const auto& [address, path] : std::vector<std::pair<std::string, std::string>>{
             {"vorlane://localhost/missing/file.js?x", "missing/file.js"},
             {"vorlane://localhost/", "index.html"}}) {
        Response response = serve_both_ways(assets.view(), address);
        EXPECT_EQ(response.status, 500);
        expect_two_headers(response, "text/plain");
        EXPECT_EQ(text_of(response.body), "asset not found: " + path);
    }
}

TEST(ServedAssetsFacts, OnlyTheFirstEntryOfAKeyCountsEvenWhenItIsCorrupt) {
    FixtureAssets assets;
    assets.add("/index.html", kPage)
        .add_raw("/a.txt", bytes_of("not brotli"))
        .add("/a.txt", "second")
        .add("/b.txt", "first b")
        .add("/b.txt", "second b");
    // The corrupt first "/a.txt" hides the good second one, so the request ends at the page
    // instead of answering "second".
    EXPECT_EQ(text_of(serve_both_ways(assets.view(), "vorlane://localhost/a.txt").body), kPage);
    EXPECT_EQ(text_of(serve_both_ways(assets.view(), "vorlane://localhost/b.txt").body), "first b");
}

TEST(ServedAssetsFacts, RepeatedAnswersAreIdentical) {
    // One prepared object answers both calls, so this would catch a request that altered its
    // stored responses.
    const ServedAssets served(bundled_asset_set());
    for (const char* address :
         {"vorlane://localhost/index.html", "vorlane://localhost/icon_client.ico"}) {
        EXPECT_TRUE(served.serve(kOrigin, address) == served.serve(kOrigin, address)) << address;
    }
}

#ifndef VORLANE_ASSETS_STORED
// A stream is accepted only when it ends exactly where the input ends. Dropping the last byte
// leaves it unfinished, and one extra zero byte is refused even though the data before it is
// complete. Empty input is a failure too, not an empty result.
TEST(AssetSet, TruncatedAndTrailingGarbageStreamsDoNotDecompress) {
    auto good = testing_support::brotli(bytes_of("panel"));
    std::vector<std::uint8_t> truncated(good.begin(), good.end() - 1);
    std::vector<std::uint8_t> trailing(good);
    trailing.insert(trailing.end(), std::uint8_t{0});
    EXPECT_TRUE(brotli_decompress(good).has_value());
    EXPECT_FALSE(brotli_decompress(truncated).has_value());
    EXPECT_FALSE(brotli_decompress(trailing).has_value());
    EXPECT_FALSE(brotli_decompress({}).has_value());
}
#endif

TEST(AssetKey, FollowsTheSegmentRules) {
    EXPECT_EQ(asset_key("index.html"), "/index.html");
    // The backslash splits like a slash, and the "." and empty segments disappear, while ".."
    // stays as an ordinary segment. With nothing left, as for "./." or "", the key is a single
    // slash.
    EXPECT_EQ(asset_key("a\\b/./c//d/../e"), "/a/b/c/d/../e");
    EXPECT_EQ(asset_key("./."), "/");
    EXPECT_EQ(asset_key(""), "/");
}

}  // namespace
}  // namespace vorlane
