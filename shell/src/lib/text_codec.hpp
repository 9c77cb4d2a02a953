#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace vorlane {

// Decodes "%XX" escapes (two hexadecimal digits, either case) to their bytes;
// a "%" not followed by two hexadecimal digits stays as it is.
std::string percent_decode(std::string_view text);

// `bytes` as valid UTF-8: every maximal ill-formed subsequence (as the Unicode
// standard and the WHATWG decoder define it) becomes U+FFFD.
std::string to_valid_utf8(std::span<const std::uint8_t> bytes);
std::string to_valid_utf8(std::string_view bytes);

}  // namespace vorlane
