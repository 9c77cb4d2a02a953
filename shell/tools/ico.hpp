#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace vorlane::tools {

struct RgbaImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;  // rows top to bottom, 4 bytes per pixel
};

// Decodes the first image of an ICO file into RGBA. Handles the DIB forms an
// icon editor writes for small sizes: 32 bits per pixel (with alpha, or with
// alpha zero everywhere and transparency in the AND mask) and 24 bits per
// pixel with the AND mask. A PNG-coded first image is refused with a message
// saying so. On failure the variant holds the reason.
std::variant<RgbaImage, std::string> decode_first_ico_image(std::span<const std::uint8_t> ico);

// A plain stand-in icon (the panel's blue with a yellow bar) for builds made
// before the real icon exists.
RgbaImage fallback_window_icon();

}  // namespace vorlane::tools
