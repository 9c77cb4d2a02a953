#pragma once

#include <cstdint>
#include <span>

namespace vorlane {

// The default window icon: 16 x 16 pixels, 4 bytes each in red, green, blue,
// alpha order, rows top to bottom (1024 bytes).
struct WindowIcon {
    int width = 0;
    int height = 0;
    std::span<const std::uint8_t> rgba;
};

// Taken from the first image of shell/icons/icon.ico when the program is built.
WindowIcon default_window_icon();

}  // namespace vorlane
