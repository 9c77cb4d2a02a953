/*
 * Names the type of a body by trying signatures on its first bytes in a fixed order, where the
 * first hit decides. HTML tags come first, then the masked pattern tables for scriptable, text,
 * image and audio or video types, then the checks that follow the structure of MP4, WebM and MP3,
 * then fonts and archives. What is left is split into text and binary by its control bytes. The
 * helpers see only the shortened header, so their size checks refer to that and not to the whole
 * body.
 */
#include "mime_sniff.hpp"

#include <algorithm>
#include <array>
#include <cstddef>

namespace vorlane {
namespace {

using Bytes = std::span<const std::uint8_t>;

// Leaves room for the longest frame is_mp3_without_id3 can work out and the header after it:
// 320000 * 144 / 32000 plus 1 byte of padding is 1441, and 4 more bytes make 1445. A smaller limit
// would make such files miss.
constexpr std::size_t kResourceHeaderLimit = 1445;

// Vertical tab (0x0B) is not in this set; has_binary_bytes counts it as binary.
bool is_whitespace_byte(std::uint8_t byte) {
    return byte == 0x09 || byte == 0x0A || byte == 0x0C || byte == 0x0D || byte == 0x20;
}

// A byte pattern with its mask, as the standard writes them: "\xFF" compares
// the byte, "\x00" ignores it, "\xDF" folds ASCII letters to upper case.
struct BytePattern {
    // Patterns and masks that contain zero bytes need the sv suffix, since a view made from a
    // plain literal would end at the first zero.
    std::string_view pattern;
    // Must be as long as the pattern, because pattern_matches indexes both with the same position.
    // Where the mask is 0x00 the pattern byte must be 0x00 too, or the entry can never match.
    std::string_view mask;
    // Must not be empty: first_match returns an empty view to say that nothing matched.
    std::string_view type;
    bool skip_whitespace = false;
};

bool pattern_matches(Bytes input, std::string_view pattern, std::string_view mask,
                     bool skip_whitespace) {
    std::size_t start = 0;
    if (skip_whitespace) {
        while (start < input.size() && is_whitespace_byte(input[start])) {
            ++start;
        }
    }
    // start never passes input.size(), so the subtraction cannot wrap, even for an empty or
    // all-blank input.
    if (input.size() - start < pattern.size()) {
        return false;
    }
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        // Only the input byte is masked, so the pattern has to be stored in its masked form
        // already.
        const auto masked =
            static_cast<std::uint8_t>(input[start + i] & static_cast<std::uint8_t>(mask[i]));
        if (masked != static_cast<std::uint8_t>(pattern[i])) {
            return false;
        }
    }
    return true;
}

// Table order settles which entry wins if several match.
std::string_view first_match(Bytes input, std::span<const BytePattern> patterns) {
    for (const auto& candidate : patterns) {
        if (pattern_matches(input, candidate.pattern, candidate.mask, candidate.skip_whitespace)) {
            return candidate.type;
        }
    }
    return {};
}

// The HTML signatures: after leading white space, the tag name in any case,
// followed by a tag-terminating byte (a blank or ">").
constexpr std::array<std::string_view, 17> kHtmlTags = {
    "<!DOCTYPE HTML", "<HTML", "<HEAD",  "<SCRIPT", "<IFRAME", "<H1",   "<DIV", "<FONT",
    "<TABLE",         "<A",    "<STYLE", "<TITLE",  "<B",      "<BODY", "<BR",  "<P",
    "<!--",
};

bool is_html(Bytes input) {
    std::size_t start = 0;
    while (start < input.size() && is_whitespace_byte(input[start])) {
        ++start;
    }
    return std::any_of(kHtmlTags.begin(), kHtmlTags.end(), [&](std::string_view tag) {
        // The extra byte is the terminator, so a body that ends right after "<html" is not taken
        // for HTML.
        if (input.size() - start < tag.size() + 1) {
            return false;
        }
        for (std::size_t i = 0; i < tag.size(); ++i) {
            std::uint8_t byte = input[start + i];
            // Only the input is folded, so the entries of kHtmlTags must be in upper case.
            if (byte >= 'a' && byte <= 'z') {
                byte = static_cast<std::uint8_t>(byte - 'a' + 'A');
            }
            if (byte != static_cast<std::uint8_t>(tag[i])) {
                return false;
            }
        }
        // The terminator keeps short tags from matching longer ones: for "<body>" the entry "<B"
        // fits, but the next byte is "o", so the search goes on to "<BODY", which is followed by
        // ">".
        const std::uint8_t terminator = input[start + tag.size()];
        return terminator == 0x20 || terminator == 0x3E;
    });
}

using namespace std::string_view_literals;

constexpr std::array<BytePattern, 2> kScriptablePatterns = {{
    {"<?xml"sv, "\xFF\xFF\xFF\xFF\xFF"sv, "text/xml", true},
    {"%PDF-"sv, "\xFF\xFF\xFF\xFF\xFF"sv, "application/pdf"},
}};

// Catching the byte order marks here keeps UTF-16 text away from has_binary_bytes, where the zero
// bytes beside its ASCII letters would make it kOctetStream. Ignored bytes still count towards the
// length, so a mark matches only in a body of four bytes or more.
constexpr std::array<BytePattern, 4> kTextPatterns = {{
    {"%!PS-Adobe-"sv, "\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF"sv, "application/postscript"},
    {"\xFE\xFF\x00\x00"sv, "\xFF\xFF\x00\x00"sv, kTextPlain},  // UTF-16BE byte order mark
    {"\xFF\xFE\x00\x00"sv, "\xFF\xFF\x00\x00"sv, kTextPlain},  // UTF-16LE byte order mark
    {"\xEF\xBB\xBF\x00"sv, "\xFF\xFF\xFF\x00"sv, kTextPlain},  // UTF-8 byte order mark
}};

// RIFF files hold a size in bytes 4 to 7, which the mask ignores; the name from byte 8 on tells
// WebP from the AVI and WAVE entries of the next table.
constexpr std::array<BytePattern, 8> kImagePatterns = {{
    {"\x00\x00\x01\x00"sv, "\xFF\xFF\xFF\xFF"sv, "image/vnd.microsoft.icon"},
    {"\x00\x00\x02\x00"sv, "\xFF\xFF\xFF\xFF"sv, "image/vnd.microsoft.icon"},  // cursor
    {"BM"sv, "\xFF\xFF"sv, "image/bmp"},
    {"GIF87a"sv, "\xFF\xFF\xFF\xFF\xFF\xFF"sv, "image/gif"},
    {"GIF89a"sv, "\xFF\xFF\xFF\xFF\xFF\xFF"sv, "image/gif"},
    {"RIFF\x00\x00\x00\x00WEBPVP"sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF\xFF\xFF"sv,
     "image/webp"},
    {"\x89PNG\r\n\x1A\n"sv, "\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF"sv, "image/png"},
    {"\xFF\xD8\xFF"sv, "\xFF\xFF\xFF"sv, "image/jpeg"},
}};

// The literals are split before "AIFF" and "AVI " because a hex escape takes in every hex digit
// that follows: "\x00A" would be read as a single character.
constexpr std::array<BytePattern, 6> kAudioVideoPatterns = {{
    {"FORM\x00\x00\x00\x00"
     "AIFF"sv,
     "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, "audio/aiff"},
    {"ID3"sv, "\xFF\xFF\xFF"sv, "audio/mpeg"},
    {"OggS\x00"sv, "\xFF\xFF\xFF\xFF\xFF"sv, "application/ogg"},
    {"MThd\x00\x00\x00\x06"sv, "\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF"sv, "audio/midi"},
    {"RIFF\x00\x00\x00\x00"
     "AVI "sv,
     "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, "video/avi"},
    {"RIFF\x00\x00\x00\x00WAVE"sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv,
     "audio/wave"},
}};

// The first entry ignores 34 bytes and compares just the two after them with "LP", so it needs a
// body of at least 36 bytes.
constexpr std::array<BytePattern, 6> kFontPatterns = {{
    {"\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
     "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00LP"sv,
     "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
     "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\xFF\xFF"sv,
     "application/vnd.ms-fontobject"},
    {"\x00\x01\x00\x00"sv, "\xFF\xFF\xFF\xFF"sv, "font/ttf"},
    {"OTTO"sv, "\xFF\xFF\xFF\xFF"sv, "font/otf"},
    {"ttcf"sv, "\xFF\xFF\xFF\xFF"sv, "font/collection"},
    {"wOFF"sv, "\xFF\xFF\xFF\xFF"sv, "font/woff"},
    {"wOF2"sv, "\xFF\xFF\xFF\xFF"sv, "font/woff2"},
}};

constexpr std::array<BytePattern, 3> kArchivePatterns = {{
    {"\x1F\x8B\x08"sv, "\xFF\xFF\xFF"sv, "application/x-gzip"},
    {"PK\x03\x04"sv, "\xFF\xFF\xFF\xFF"sv, "application/zip"},
    {"Rar!\x1A\x07\x00"sv, "\xFF\xFF\xFF\xFF\xFF\xFF\xFF"sv, "application/x-rar-compressed"},
}};

// Does no bounds check: the caller must make sure that four bytes exist at `at`. The casts come
// before the shifts because a byte of 0x80 or more, promoted to int, would overflow when shifted
// by 24.
std::uint32_t read_u32_be(Bytes input, std::size_t at) {
    return (static_cast<std::uint32_t>(input[at]) << 24) |
           (static_cast<std::uint32_t>(input[at + 1]) << 16) |
           (static_cast<std::uint32_t>(input[at + 2]) << 8) |
           static_cast<std::uint32_t>(input[at + 3]);
}

bool bytes_equal(Bytes input, std::size_t at, std::string_view expected) {
    // Testing the offset first keeps the subtraction from wrapping, so callers may pass an offset
    // beyond the end and get false.
    if (at > input.size() || input.size() - at < expected.size()) {
        return false;
    }
    return std::equal(expected.begin(), expected.end(),
                      input.begin() + static_cast<std::ptrdiff_t>(at),
                      [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; });
}

// "Matches the signature for MP4".
bool is_mp4(Bytes input) {
    // Twelve bytes cover the box size, "ftyp" and the major brand, which makes the read below
    // valid.
    if (input.size() < 12) {
        return false;
    }
    const std::uint32_t box_size = read_u32_be(input, 0);
    // The whole box must lie within the shortened header, so one that claims more than 1445 bytes
    // is refused.
    if (input.size() < box_size || box_size % 4 != 0) {
        return false;
    }
    if (!bytes_equal(input, 4, "ftyp")) {
        return false;
    }
    if (bytes_equal(input, 8, "mp4")) {
        return true;
    }
    // Compatible brands start at 16, as bytes 12 to 15 hold the minor version. With a box size of
    // 24 the brands at 16 and 20 are tested; three letters are compared, so "mp41" and "mp42" both
    // match.
    for (std::size_t read = 16; read < box_size; read += 4) {
        if (bytes_equal(input, read, "mp4")) {
            return true;
        }
    }
    return false;
}

// "Matches the signature for WebM": the EBML header, then a DocType element
// (0x42 0x82) whose value is "webm" within the first 38 bytes.
bool is_webm(Bytes input) {
    if (input.size() < 4 || !bytes_equal(input, 0, "\x1A\x45\xDF\xA3")) {
        return false;
    }
    // The limit applies to where the element id starts; the value itself may lie further on.
    for (std::size_t iter = 4; iter < input.size() && iter < 38; ++iter) {
        if (input[iter] != 0x42 || iter + 1 >= input.size() || input[iter + 1] != 0x82) {
            continue;
        }
        std::size_t at = iter + 2;
        if (at >= input.size()) {
            return false;
        }
        // Parse the vint's length from its leading zero bits.
        std::size_t number_size = 1;
        std::uint8_t mask = 0x80;
        while (number_size < 8 && (input[at] & mask) == 0) {
            mask = static_cast<std::uint8_t>(mask >> 1);
            ++number_size;
        }
        // Steps over the length without using its value. In 42 82 84 "webm" the byte 0x84 has its
        // top bit set, so the length takes one byte and `at` lands on the "w"; a first byte of
        // 0x40 would mean a two-byte length.
        at += number_size;
        // Asks for at least one byte after the four letters, so a header that ends exactly with
        // "webm" does not match.
        if (at + 4 >= input.size()) {
            return false;
        }
        if (bytes_equal(input, at, "webm")) {
            return true;
        }
    }
    return false;
}

// "Matches the signature for MP3 without ID3": two consecutive MPEG audio
// frame headers, the second where the first frame's size says it starts.
bool mp3_header_at(Bytes input, std::size_t at) {
    if (at + 4 > input.size()) {
        return false;
    }
    // The sync is eleven set bits: the whole first byte and the top three of the second.
    if (input[at] != 0xFF || (input[at + 1] & 0xE0) != 0xE0) {
        return false;  // no frame sync
    }
    const int layer = (input[at + 1] & 0x06) >> 1;
    const int bit_rate = (input[at + 2] & 0xF0) >> 4;
    const int sample_rate = (input[at + 2] & 0x0C) >> 2;
    // Besides refusing reserved values, this keeps the table lookups in is_mp3_without_id3 in
    // range: the bit rate index stays within 0 to 14 and the sample rate index within 0 to 2.
    return layer != 0 && bit_rate != 15 && sample_rate != 3;
}

bool is_mp3_without_id3(Bytes input) {
    // The frame size is read the way MPEG audio defines it: version bits 11 are
    // MPEG-1 (144 bytes per kbit/s unit), 10 MPEG-2 and 00 MPEG-2.5 (72, with
    // the sample rate halved and quartered).
    constexpr std::array<std::uint32_t, 15> kMpeg1Rates = {0,      32000,  40000,  48000,  56000,
                                                           64000,  80000,  96000,  112000, 128000,
                                                           160000, 192000, 224000, 256000, 320000};
    constexpr std::array<std::uint32_t, 15> kMpeg2Rates = {0,     8000,   16000,  24000,  32000,
                                                           40000, 48000,  56000,  64000,  80000,
                                                           96000, 112000, 128000, 144000, 160000};
    // These are the MPEG-1 rates; the other versions divide them below.
    constexpr std::array<std::uint32_t, 3> kSampleRates = {44100, 48000, 32000};

    if (!mp3_header_at(input, 0)) {
        return false;
    }
    const int version = (input[1] & 0x18) >> 3;
    if (version == 1) {
        return false;  // reserved
    }
    const bool mpeg1 = version == 3;
    const auto bit_rate_index = static_cast<std::size_t>((input[2] & 0xF0) >> 4);
    const std::uint32_t bit_rate =
        mpeg1 ? kMpeg1Rates[bit_rate_index] : kMpeg2Rates[bit_rate_index];
    std::uint32_t sample_rate = kSampleRates[static_cast<std::size_t>((input[2] & 0x0C) >> 2)];
    if (version == 2) {
        sample_rate /= 2;
    } else if (version == 0) {
        sample_rate /= 4;
    }
    const std::uint32_t padding = (input[2] & 0x02) >> 1;
    const std::uint32_t scale = mpeg1 ? 144 : 72;
    // For a header FF FB 90 00 the version is 3, the bit rate 128000 and the sample rate 44100, so
    // 128000 * 144 / 44100 gives 417 after integer division, and the next header must start at
    // byte 417. The largest product, 320000 * 144, fits in 32 bits.
    const std::size_t frame_size = bit_rate * scale / sample_rate + padding;
    // Bit rate index 0 gives a rate of 0 and so a size of 0 or 1. Without the lower bound, a size
    // of 0 would let the first header confirm itself as the second.
    if (frame_size < 4 || frame_size > input.size()) {
        return false;
    }
    return mp3_header_at(input, frame_size);
}

// Tab, line feed, form feed, carriage return and escape (0x1B) pass as text, and so does every
// byte from 0x20 up, which lets UTF-8 and other 8-bit text through.
bool has_binary_bytes(Bytes input) {
    return std::any_of(input.begin(), input.end(), [](std::uint8_t byte) {
        return byte <= 0x08 || byte == 0x0B || (byte >= 0x0E && byte <= 0x1A) ||
               (byte >= 0x1C && byte <= 0x1F);
    });
}

}  // namespace

// The result points to constant strings and not into the body, so it stays valid after the body is
// gone.
std::string_view sniff_mime_type(std::span<const std::uint8_t> body) {
    const Bytes header = body.first(std::min(body.size(), kResourceHeaderLimit));
    if (is_html(header)) {
        return "text/html";
    }
    for (auto table :
         {std::span<const BytePattern>(kScriptablePatterns),
          std::span<const BytePattern>(kTextPatterns), std::span<const BytePattern>(kImagePatterns),
          std::span<const BytePattern>(kAudioVideoPatterns)}) {
        if (auto type = first_match(header, table); !type.empty()) {
            return type;
        }
    }
    if (is_mp4(header)) {
        return "video/mp4";
    }
    if (is_webm(header)) {
        return "video/webm";
    }
    if (is_mp3_without_id3(header)) {
        return "audio/mpeg";
    }
    // Fonts and archives are reached only after the checks above have failed, and a font match
    // wins over an archive match.
    for (auto table : {std::span<const BytePattern>(kFontPatterns),
                       std::span<const BytePattern>(kArchivePatterns)}) {
        if (auto type = first_match(header, table); !type.empty()) {
            return type;
        }
    }
    // An empty body has no binary bytes and ends up as kTextPlain. A binary byte past the header
    // limit has no effect.
    return has_binary_bytes(header) ? kOctetStream : kTextPlain;
}

}  // namespace vorlane
