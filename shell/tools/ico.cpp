/*
 * Turns the raw bytes of an icon file into top-down RGBA pixels, or into a message saying why it
 * can't. The decoder works in stages: it checks the directory, cuts out the first image, validates
 * its header and derives the row layout, and then copies colours. A second pass over the mask may
 * replace the alpha values. The span reads are unchecked, so each stage relies on the size tests
 * before it. The built-in fallback icon needs no input.
 */
#include "ico.hpp"

#include <algorithm>

namespace vorlane::tools {
namespace {

// Little-endian; the caller must already know that at + 1 is inside the span.
std::uint32_t read_u16(std::span<const std::uint8_t> bytes, std::size_t at) {
    return static_cast<std::uint32_t>(bytes[at] | (bytes[at + 1] << 8));
}

// Each byte is widened to unsigned before the shift, so a top byte of 0x80 or more never lands in
// the sign bit of an int.
std::uint32_t read_u32(std::span<const std::uint8_t> bytes, std::size_t at) {
    return static_cast<std::uint32_t>(bytes[at]) |
           (static_cast<std::uint32_t>(bytes[at + 1]) << 8) |
           (static_cast<std::uint32_t>(bytes[at + 2]) << 16) |
           (static_cast<std::uint32_t>(bytes[at + 3]) << 24);
}

constexpr std::uint8_t kPngSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

}  // namespace

std::variant<RgbaImage, std::string> decode_first_ico_image(std::span<const std::uint8_t> ico) {
    // ICONDIR (6 bytes) then 16-byte ICONDIRENTRY records.
    if (ico.size() < 6 + 16) {
        return std::string("file too short for an icon directory");
    }
    if (read_u16(ico, 0) != 0 || read_u16(ico, 2) != 1) {
        return std::string("not an ICO file (reserved/type fields)");
    }
    if (read_u16(ico, 4) == 0) {
        return std::string("the icon file holds no image");
    }
    const std::uint32_t bytes_in_resource = read_u32(ico, 6 + 8);
    const std::uint32_t image_offset = read_u32(ico, 6 + 12);
    // The offset is tested first so that the subtraction cannot wrap. Adding the two 32-bit fields
    // instead could overflow and let a bad range through to subspan.
    if (image_offset > ico.size() || bytes_in_resource > ico.size() - image_offset) {
        return std::string("the first image lies outside the file");
    }
    auto image = ico.subspan(image_offset, bytes_in_resource);
    // The size test must come first, because std::equal reads eight bytes from the image.
    if (image.size() >= sizeof kPngSignature &&
        std::equal(std::begin(kPngSignature), std::end(kPngSignature), image.begin())) {
        return std::string("the first image is PNG-coded; a DIB (bitmap) first image is needed");
    }

    // BITMAPINFOHEADER; the height counts the colour rows and the AND mask.
    if (image.size() < 40 || read_u32(image, 0) < 40) {
        return std::string("the first image has no BITMAPINFOHEADER");
    }
    const auto header_size = read_u32(image, 0);
    const auto width = static_cast<std::int32_t>(read_u32(image, 4));
    const auto double_height = static_cast<std::int32_t>(read_u32(image, 8));
    const auto bits_per_pixel = read_u16(image, 14);
    const auto compression = read_u32(image, 16);
    // A 16 x 16 icon has 32 here. Negative heights, which mark top-down DIBs, are refused, so the
    // copy loops can assume bottom-up rows.
    if (width <= 0 || width > 256 || double_height <= 0 || double_height % 2 != 0 ||
        double_height / 2 > 256) {
        return std::string("the first image has an implausible size");
    }
    if (compression != 0) {
        return std::string("the first image is compressed; only uncompressed DIBs are read");
    }
    if (bits_per_pixel != 32 && bits_per_pixel != 24) {
        return "the first image has " + std::to_string(bits_per_pixel) +
               " bits per pixel; only 24 and 32 are read";
    }
    const int height = double_height / 2;
    const std::size_t bytes_per_pixel = bits_per_pixel / 8U;
    // Rows are padded to 4 bytes, for the colours and the 1-bit mask alike.
    const std::size_t colour_stride = (static_cast<std::size_t>(width) * bytes_per_pixel + 3) & ~3U;
    // One bit per pixel in whole 32-bit words: width 16 takes 4 bytes, width 33 takes 8.
    const std::size_t mask_stride = ((static_cast<std::size_t>(width) + 31) / 32) * 4;
    const std::size_t colours_at = header_size;
    const std::size_t mask_at = colours_at + colour_stride * static_cast<std::size_t>(height);
    // A missing or short mask is tolerated, while short colour data is an error. A 16 x 16 32-bit
    // image with a 40-byte header has its mask at 40 + 64 * 16 = 1064 and needs 1128 bytes to
    // include it.
    const bool has_mask = image.size() >= mask_at + mask_stride * static_cast<std::size_t>(height);
    if (image.size() < mask_at) {
        return std::string("the first image's pixel data is truncated");
    }

    RgbaImage out{width, height,
                  std::vector<std::uint8_t>(static_cast<std::size_t>(width) *
                                            static_cast<std::size_t>(height) * 4)};
    bool any_alpha = false;
    for (int row = 0; row < height; ++row) {
        // DIB rows run bottom to top.
        const std::size_t source_row =
            colours_at + colour_stride * static_cast<std::size_t>(height - 1 - row);
        for (int column = 0; column < width; ++column) {
            const std::size_t from =
                source_row + static_cast<std::size_t>(column) * bytes_per_pixel;
            const std::size_t to =
                (static_cast<std::size_t>(row) * static_cast<std::size_t>(width) +
                 static_cast<std::size_t>(column)) *
                4;
            // DIB pixels are stored blue first, so red and blue swap places.
            out.rgba[to + 0] = image[from + 2];
            out.rgba[to + 1] = image[from + 1];
            out.rgba[to + 2] = image[from + 0];
            out.rgba[to + 3] = bits_per_pixel == 32 ? image[from + 3] : 0xff;
            // With 24-bit input this turns true at once because of the 0xff filled in above, which
            // is why the mask test below names that depth separately.
            any_alpha = any_alpha || out.rgba[to + 3] != 0;
        }
    }
    // Old-style icons leave alpha at zero and mark transparency in the mask;
    // 24-bit ones always do.
    if ((!any_alpha || bits_per_pixel == 24) && has_mask) {
        for (int row = 0; row < height; ++row) {
            const std::size_t source_row =
                mask_at + mask_stride * static_cast<std::size_t>(height - 1 - row);
            for (int column = 0; column < width; ++column) {
                const auto byte = image[source_row + static_cast<std::size_t>(column) / 8];
                // The leftmost pixel is the highest bit: column 10 is in byte 1, shifted right by
                // 5.
                const bool transparent = ((byte >> (7 - column % 8)) & 1) != 0;
                const std::size_t to =
                    (static_cast<std::size_t>(row) * static_cast<std::size_t>(width) +
                     static_cast<std::size_t>(column)) *
                    4;
                out.rgba[to + 3] = transparent ? 0 : 0xff;
            }
        }
    }
    return out;
}

// Fixed at 16 x 16, the size embed_icon insists on. The bar covers columns 3 to 12 of rows 10 to
// 12, and each pixel is opaque.
RgbaImage fallback_window_icon() {
    RgbaImage icon{16, 16, std::vector<std::uint8_t>(std::size_t{16} * 16 * 4)};
    for (std::size_t y = 0; y < 16; ++y) {
        for (std::size_t x = 0; x < 16; ++x) {
            const bool bar = y >= 10 && y <= 12 && x >= 3 && x <= 12;
            std::uint8_t* pixel = &icon.rgba[(y * 16 + x) * 4];
            // #0d47a1 blue, #ffca28 yellow.
            pixel[0] = bar ? 0xff : 0x0d;
            pixel[1] = bar ? 0xca : 0x47;
            pixel[2] = bar ? 0x28 : 0xa1;
            pixel[3] = 0xff;
        }
    }
    return icon;
}

}  // namespace vorlane::tools
