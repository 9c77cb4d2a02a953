/*
 * Checks three things: the icon decoder, the window icon built into the program, and the build
 * tool's stage-html command. The decoder cases build a tiny icon byte by byte, damage it where a
 * refusal is wanted, and compare the decoded RGBA bytes or look for an error text. The window icon
 * is held against a fresh decoding of the icon file it should come from. The HTML cases run the
 * real tool through a shell in a scratch directory, so they see its exit status and its output
 * file just as a build would.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "fixture_assets.hpp"
#include "ico.hpp"
#include "window_icon.hpp"

namespace vorlane {
namespace {

namespace fs = std::filesystem;
using testing_support::read_file;

// Writes the low byte first, as ICO and DIB fields need; 0x1234 becomes 34 12. Bits above the
// sixteenth are dropped.
void put_u16(std::vector<std::uint8_t>& out, std::uint32_t value) {
    out.push_back(static_cast<std::uint8_t>(value & 0xff));
    out.push_back(static_cast<std::uint8_t>((value >> 8) & 0xff));
}
// The low half goes first, so the four bytes are little-endian as a whole: 40 becomes 28 00 00 00.
void put_u32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    put_u16(out, value & 0xffff);
    put_u16(out, value >> 16);
}

// A one-image ICO with a 2 x 2 DIB: top-left red, top-right green,
// bottom-left blue, bottom-right white; `alpha` for every pixel, and the AND
// mask marking only the bottom-right pixel transparent.
std::vector<std::uint8_t> tiny_ico(int bits_per_pixel, std::uint8_t alpha) {
    std::vector<std::uint8_t> dib;
    put_u32(dib, 40);
    put_u32(dib, 2);
    put_u32(dib, 4);  // twice the height: colours and mask
    put_u16(dib, 1);
    put_u16(dib, static_cast<std::uint32_t>(bits_per_pixel));
    // Six zero fields complete the header: 16 bytes are written so far, and 24 more give the 40
    // announced in its first field. The first of them, the compression, says with its zero that
    // the pixels are uncompressed.
    for (int i = 0; i < 6; ++i) put_u32(dib, 0);
    auto pixel = [&](std::uint8_t r, std::uint8_t g, std::uint8_t b) {
        // A DIB stores blue, green, red, the reverse of the order the decoder returns.
        dib.insert(dib.end(), {b, g, r});
        if (bits_per_pixel == 32) dib.push_back(alpha);
    };
    // Every DIB row fills a multiple of four bytes. The 40-byte header is itself such a multiple,
    // so the total size can be tested: two 24-bit pixels take 6 bytes and get 2 more, two 32-bit
    // pixels take 8 and get none.
    auto pad = [&] {
        while (dib.size() % 4 != 0) dib.push_back(0);
    };
    // Bottom row first.
    pixel(0, 0, 255);
    pixel(255, 255, 255);
    pad();
    pixel(255, 0, 0);
    pixel(0, 255, 0);
    pad();
    put_u32(dib, 0x40);  // bottom row mask, first byte 0b01000000: second pixel transparent
    // Top row mask: both pixels opaque. A mask row is padded to four bytes too.
    put_u32(dib, 0);

    std::vector<std::uint8_t> ico;
    // The directory: a reserved zero, type 1 for an icon, and one image.
    put_u16(ico, 0);
    put_u16(ico, 1);
    put_u16(ico, 1);
    // Width and height as they are seen, then no palette and a reserved zero. The height is not
    // doubled here, unlike in the DIB header.
    ico.insert(ico.end(), {2, 2, 0, 0});
    put_u16(ico, 1);
    put_u16(ico, static_cast<std::uint32_t>(bits_per_pixel));
    put_u32(ico, static_cast<std::uint32_t>(dib.size()));
    // Where the image begins: after 6 bytes of directory and 16 of this single entry.
    put_u32(ico, 22);
    ico.insert(ico.end(), dib.begin(), dib.end());
    return ico;
}

// Reports the decoder's reason as a test failure and returns no bytes, so the caller's comparison
// fails as well instead of reading a missing image.
std::vector<std::uint8_t> decode(const std::vector<std::uint8_t>& ico) {
    auto decoded = tools::decode_first_ico_image(ico);
    if (auto* reason = std::get_if<std::string>(&decoded)) {
        ADD_FAILURE() << *reason;
        return {};
    }
    const auto& image = std::get<tools::RgbaImage>(decoded);
    EXPECT_EQ(image.width, 2);
    EXPECT_EQ(image.height, 2);
    return image.rgba;
}

// The mask marks the bottom-right pixel transparent, yet 0x80 is expected there too: once the
// colours carry alpha, the mask has no say.
TEST(IcoDecoding, ThirtyTwoBitsKeepTheirAlphaAndRowsRunTopDown) {
    EXPECT_EQ(decode(tiny_ico(32, 0x80)),
              (std::vector<std::uint8_t>{255, 0, 0, 0x80, 0, 255, 0, 0x80, 0, 0, 255, 0x80, 255,
                                         255, 255, 0x80}));
}

// An alpha of zero in every 32-bit pixel counts as no alpha at all; otherwise the whole icon would
// vanish. The mask then decides, giving 0 to the bottom-right pixel and 255 to the rest, just as
// for 24 bits.
TEST(IcoDecoding, AlphaFromTheMaskWhenTheColoursCarryNone) {
    const std::vector<std::uint8_t> expected{255, 0, 0,   255, 0,   255, 0,   255,
                                             0,   0, 255, 255, 255, 255, 255, 0};
    EXPECT_EQ(decode(tiny_ico(32, 0)), expected);
    EXPECT_EQ(decode(tiny_ico(24, 0)), expected);
}

TEST(IcoDecoding, RefusesWhatItCannotRead) {
    auto png_first = tiny_ico(32, 0xff);
    const std::uint8_t signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    // Offset 22 is where the image begins, so the signature replaces the start of the DIB header.
    std::copy(std::begin(signature), std::end(signature), png_first.begin() + 22);
    auto truncated = tiny_ico(32, 0xff);
    // Leaves 18 bytes of the image, less than its 40-byte header.
    truncated.resize(40);
    auto not_an_icon = tiny_ico(32, 0xff);
    // The low byte of the type field; 2 means a cursor.
    not_an_icon[2] = 2;
    for (const auto& ico : {png_first, truncated, not_an_icon, std::vector<std::uint8_t>{}}) {
        EXPECT_TRUE(std::holds_alternative<std::string>(tools::decode_first_ico_image(ico)));
    }
}

TEST(DefaultWindowIcon, IsTheFirstImageOfTheBundleIcon) {
    auto decoded = tools::decode_first_ico_image(read_file(VORLANE_ICON_FILE));
    ASSERT_TRUE(std::holds_alternative<tools::RgbaImage>(decoded));
    const auto& image = std::get<tools::RgbaImage>(decoded);
    const WindowIcon icon = default_window_icon();
    EXPECT_EQ(icon.width, 16);
    EXPECT_EQ(icon.height, 16);
    // 16 x 16 pixels of four bytes each.
    ASSERT_EQ(icon.rgba.size(), 1024u);
    EXPECT_TRUE(
        std::equal(icon.rgba.begin(), icon.rgba.end(), image.rgba.begin(), image.rgba.end()));
    // A real picture, not a blank square.
    EXPECT_TRUE(
        std::any_of(icon.rgba.begin(), icon.rgba.end(), [](auto byte) { return byte != 0; }));
}

// Runs the build tool's stage-html command on `page` and returns its exit
// status and the staged text.
std::pair<int, std::string> stage(const std::string& page, const std::string& value) {
    // The process id and the test's name keep tests that run at the same time out of each other's
    // files.
    const fs::path dir =
        fs::temp_directory_path() / ("vorlane-stage-" + std::to_string(::getpid()) + "-" +
                                     testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir);
    std::ofstream(dir / "in.html") << page;
    // A leftover output must not pass for the work of a tool that wrote nothing.
    fs::remove(dir / "out.html");
    // Single quotes let the value hold double quotes and angle brackets untouched by the shell; a
    // value with a single quote in it would break the command.
    std::string command = std::string("'") + VORLANE_EMBED_TOOL + "' stage-html --in '" +
                          (dir / "in.html").string() + "' --out '" + (dir / "out.html").string() +
                          "' --marker '/*@service-url*/' --value '" + value + "' 2>/dev/null";
    int status = std::system(command.c_str());
    // Has to come before the directory is removed. If the tool wrote no file, the text is simply
    // empty.
    auto bytes = read_file((dir / "out.html").string());
    fs::remove_all(dir);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, std::string(bytes.begin(), bytes.end())};
}

TEST(StageHtml, ReplacesTheLiteralAfterTheMarkerAsJson) {
    auto [status, text] =
        stage("<script>const SERVICE_URL = /*@service-url*/ \"http://127.0.0.1:8787/x\";</script>",
              "https://painel.example.org/a\"b</script>");
    EXPECT_EQ(status, 0);
    EXPECT_EQ(text,
              "<script>const SERVICE_URL = /*@service-url*/ "
              "\"https://painel.example.org/a\\\"b\\u003c/script\\u003e\";</script>");
}

// In turn: no marker, two markers, a marker before something that is not a string, and a string
// without its closing quote.
TEST(StageHtml, FailsLoudlyWithoutExactlyOneMarkedLiteral) {
    EXPECT_NE(stage("const SERVICE_URL = \"http://127.0.0.1/\";", "https://x/").first, 0);
    EXPECT_NE(stage("/*@service-url*/ \"a\"; /*@service-url*/ \"b\";", "https://x/").first, 0);
    EXPECT_NE(stage("const u = /*@service-url*/ SOMETHING;", "https://x/").first, 0);
    EXPECT_NE(stage("const u = /*@service-url*/ \"never closed;\n", "https://x/").first, 0);
}

}  // namespace
}  // namespace vorlane
