/*
 * Turns untrusted text into plain bytes or well-formed UTF-8, in one left-to-right pass each. The
 * percent decoder may yield arbitrary bytes, so its result is not necessarily UTF-8; the UTF-8
 * pass is separate and has to be called on its own. No state is kept between calls.
 */
#include "text_codec.hpp"

namespace vorlane {
namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

}  // namespace

std::string percent_decode(std::string_view text) {
    std::string out;
    // Decoding never lengthens the text, so this one reservation is enough.
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // The length test comes first, so a "%" among the last two characters is copied without
        // reading past the end.
        if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
            hex_value(text[i + 2]) >= 0) {
            // For "%41" this gives 4 * 16 + 1 = 65, the letter A. Output is not scanned again:
            // "%2541" becomes "%41".
            out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::string to_valid_utf8(std::span<const std::uint8_t> bytes) {
    // The WHATWG UTF-8 decoder: each byte that cannot continue or start a
    // sequence ends the current (ill-formed) sequence with one U+FFFD.
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        const std::uint8_t lead = bytes[i];
        std::size_t needed = 0;
        // Range of the first continuation byte only. The narrowed cases below shut out overlong
        // forms, surrogates and values past the last code point.
        std::uint8_t lower = 0x80;
        std::uint8_t upper = 0xBF;
        if (lead <= 0x7F) {
            out += static_cast<char>(lead);
            ++i;
            continue;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            needed = 1;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            needed = 2;
            if (lead == 0xE0) lower = 0xA0;
            if (lead == 0xED) upper = 0x9F;  // no surrogates
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            needed = 3;
            if (lead == 0xF0) lower = 0x90;
            if (lead == 0xF4) upper = 0x8F;  // nothing above U+10FFFF
        } else {
            out += kReplacement;
            ++i;
            continue;
        }
        std::size_t length = 1;
        bool complete = true;
        for (std::size_t k = 0; k < needed; ++k) {
            const std::size_t at = i + 1 + k;
            const std::uint8_t low = k == 0 ? lower : 0x80;
            const std::uint8_t high = k == 0 ? upper : 0xBF;
            if (at >= bytes.size() || bytes[at] < low || bytes[at] > high) {
                complete = false;
                break;
            }
            ++length;
        }
        if (complete) {
            out.append(reinterpret_cast<const char*>(bytes.data() + i), length);
        } else {
            out += kReplacement;
        }
        // Skips only the bytes accepted so far. In E2 82 41 the length stops at 2, so one U+FFFD
        // is written and 41 is read afresh as "A".
        i += length;
    }
    return out;
}

std::string to_valid_utf8(std::string_view bytes) {
    return to_valid_utf8(std::span<const std::uint8_t>(
        reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

}  // namespace vorlane
