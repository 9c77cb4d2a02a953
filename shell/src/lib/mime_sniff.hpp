#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace vorlane {

inline constexpr std::string_view kTextPlain = "text/plain";
inline constexpr std::string_view kOctetStream = "application/octet-stream";

// The type the WHATWG MIME Sniffing standard's "rules for identifying an
// unknown MIME type" give for `body` with scriptable types allowed (HTML, XML,
// PDF), extended by its font patterns. Only the first 1445 bytes are read.
// Icons are named "image/vnd.microsoft.icon". A body no pattern recognises is
// kTextPlain when it holds no binary bytes, otherwise kOctetStream.
std::string_view sniff_mime_type(std::span<const std::uint8_t> body);

}  // namespace vorlane
