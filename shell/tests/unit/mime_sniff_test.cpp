/*
 * Compares the type sniff_mime_type finds in a body with the expected one, for a table of short
 * bodies, and then checks how far into a body it looks. Each row of the table runs as a test of
 * its own, named after the row. Beside the signatures stand near misses, which must fall back to
 * plain text or to application/octet-stream. Longer or awkward bodies come from the helper
 * functions at the top.
 */
#include "mime_sniff.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vorlane {
namespace {

// The view carries its own length, so zero bytes inside a body are copied like the others.
std::vector<std::uint8_t> bytes(std::string_view text) {
    return {text.begin(), text.end()};
}

// Two MPEG-1 Layer III frames at 128 kbit/s, 44.1 kHz, no padding: 417 bytes each.
std::string mp3_frames() {
    // The length follows from the header bytes below: 144 * 128000 / 44100 is 417.9, rounded down
    // because the padding bit is clear. With another length the second header would not lie where
    // the first one says the next frame begins.
    std::string frame(417, '\0');
    frame[0] = '\xFF';
    frame[1] = '\xFB';
    frame[2] = '\x90';
    // The second frame is what makes this audio/mpeg; the row lone_frame_sync shows that one
    // header alone is not enough.
    return frame + frame;
}

// An ftyp box whose major brand is not MP4 but a compatible brand is.
std::string mp4_header() {
    // The explicit length of 24 keeps the zero bytes, at which a plain C string would end, and
    // equals the box size 0x18 in the first four bytes. The literal is split after \x18 because
    // the f of ftyp is a hex digit and would be read as part of the escape.
    return std::string(
        "\x00\x00\x00\x18"
        "ftypisom\x00\x00\x02\x00isommp41",
        24);
}
// The same box with QuickTime brands only, so neither the major nor a compatible brand speaks for
// MP4.
std::string non_mp4_header() {
    return std::string(
        "\x00\x00\x00\x18"
        "ftypqt  \x00\x00\x02\x00qt  qt  ",
        24);
}

struct SniffCase {
    const char* name;
    // GoogleTest finds this by argument-dependent lookup and prints the row's name in its messages
    // instead of the raw, often binary, members.
    friend void PrintTo(const SniffCase& row, std::ostream* out) { *out << row.name; }
    std::string body;
    std::string_view expected;
};

class Sniff : public testing::TestWithParam<SniffCase> {};

TEST_P(Sniff, IdentifiesTheType) {
    EXPECT_EQ(sniff_mime_type(bytes(GetParam().body)), GetParam().expected);
}

using namespace std::string_literals;

// Bodies with a zero byte carry the s suffix, since a plain literal would be cut at the first
// zero; some are split so that a hex escape does not swallow the letter after it. The near misses
// fix the boundaries: "<pre>" starts like "<p" but has no space or ">" after it, and an escape
// byte counts as text while 01 02 03 does not. The lambda at the end makes test names from the
// rows, so a name must be unique and use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Signatures, Sniff,
    testing::Values(
        SniffCase{"doctype", "<!DOCTYPE html>\n<html>", "text/html"},
        SniffCase{"doctype_lower_after_whitespace", " \t\r\n\f<!doctype html>", "text/html"},
        SniffCase{"html_tag_mixed_case", "<HtMl lang=pt-BR>", "text/html"},
        SniffCase{"script_tag", "<script>", "text/html"},
        SniffCase{"comment", "<!-- painel -->", "text/html"},
        SniffCase{"paragraph", "<p>oi", "text/html"},
        SniffCase{"tag_needs_terminator", "<pre>", "text/plain"},
        SniffCase{"body_without_terminator", "<bodyx>", "text/plain"},
        SniffCase{"xml", "  <?xml version=\"1.0\"?>", "text/xml"},
        SniffCase{"pdf", "%PDF-1.7", "application/pdf"},
        SniffCase{"postscript", "%!PS-Adobe-3.0", "application/postscript"},
        SniffCase{"utf8_bom",
                  "\xEF\xBB\xBF"
                  "abc",
                  "text/plain"},
        SniffCase{"utf16le_bom",
                  "\xFF\xFE"
                  "a\x00"s,
                  "text/plain"},
        SniffCase{"utf16be_bom",
                  "\xFE\xFF\x00"
                  "a"s,
                  "text/plain"},
        SniffCase{"icon", "\x00\x00\x01\x00\x01\x00"s, "image/vnd.microsoft.icon"},
        SniffCase{"cursor", "\x00\x00\x02\x00\x01\x00"s, "image/vnd.microsoft.icon"},
        SniffCase{"png", "\x89PNG\r\n\x1A\n\x00\x00"s, "image/png"},
        SniffCase{"jpeg", "\xFF\xD8\xFF\xE0", "image/jpeg"},
        SniffCase{"gif87", "GIF87a..", "image/gif"}, SniffCase{"gif89", "GIF89a..", "image/gif"},
        SniffCase{"bmp", "BM\x36\x00"s, "image/bmp"},
        SniffCase{"webp", "RIFF\x10\x00\x00\x00WEBPVP8 "s, "image/webp"},
        SniffCase{"mp3_id3", "ID3\x03\x00"s, "audio/mpeg"},
        SniffCase{"mp3_frame_sync", mp3_frames(), "audio/mpeg"},
        SniffCase{"lone_frame_sync", "\xFF\xFB\x90\x00 and then nothing"s,
                  "application/octet-stream"},
        SniffCase{"wave", "RIFF\x24\x00\x00\x00WAVEfmt "s, "audio/wave"},
        SniffCase{"avi",
                  "RIFF\x24\x00\x00\x00"
                  "AVI LIST"s,
                  "video/avi"},
        SniffCase{"aiff",
                  "FORM\x00\x00\x00\x10"
                  "AIFF"s,
                  "audio/aiff"},
        SniffCase{"ogg", "OggS\x00\x02"s, "application/ogg"},
        SniffCase{"midi", "MThd\x00\x00\x00\x06\x00\x01"s, "audio/midi"},
        SniffCase{"mp4", mp4_header(), "video/mp4"},
        SniffCase{"quicktime_is_not_mp4", non_mp4_header(), "application/octet-stream"},
        SniffCase{"webm", "\x1A\x45\xDF\xA3\x9F\x42\x86\x81\x01\x42\x82\x84webm\x42\x87"s,
                  "video/webm"},
        SniffCase{"matroska_is_not_webm",
                  "\x1A\x45\xDF\xA3\x9F\x42\x86\x81\x01\x42\x82\x88matroska\x42\x87"s,
                  "application/octet-stream"},
        SniffCase{"ttf", "\x00\x01\x00\x00\x00\x0E"s, "font/ttf"},
        SniffCase{"otf", "OTTO\x00\x0E"s, "font/otf"},
        SniffCase{"woff", "wOFF\x00\x01"s, "font/woff"},
        SniffCase{"woff2", "wOF2\x00\x01"s, "font/woff2"},
        SniffCase{"font_collection", "ttcf\x00\x01"s, "font/collection"},
        SniffCase{"embedded_opentype", std::string(34, '\x07') + "LP",
                  "application/vnd.ms-fontobject"},
        SniffCase{"gzip", "\x1F\x8B\x08\x00"s, "application/x-gzip"},
        SniffCase{"zip", "PK\x03\x04\x14\x00"s, "application/zip"},
        SniffCase{"rar", "Rar!\x1A\x07\x00\x01"s, "application/x-rar-compressed"},
        SniffCase{"plain_text", "const painel = {};\n", "text/plain"},
        SniffCase{"empty", "", "text/plain"},
        SniffCase{"binary", "\x01\x02\x03"s, "application/octet-stream"},
        SniffCase{"escape_byte_is_text", "\x1B[0m colour"s, "text/plain"}),
    [](const auto& test) { return std::string(test.param.name); });

// The same binary byte is placed on either side of the limit. After 1445 letters it is byte 1446
// and goes unseen, so the body is text; after 1444 it is the last byte that counts and makes the
// body binary.
TEST(SniffLimits, OnlyTheFirst1445BytesCount) {
    std::string late_binary = std::string(1445, 'a') + "\x01";
    EXPECT_EQ(sniff_mime_type(bytes(late_binary)), "text/plain");
    std::string early_binary = std::string(1444, 'a') + "\x01";
    EXPECT_EQ(sniff_mime_type(bytes(early_binary)), "application/octet-stream");
}

}  // namespace
}  // namespace vorlane
