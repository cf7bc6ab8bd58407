#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "platform/error.hpp"
#include "platform/shell_context.hpp"

namespace orvane {

// The size at which the default window icon is loaded: the system's standard
// icon size, or 32 when the system reports 0 or less.
int default_window_icon_size(int system_icon_size) noexcept;

// An icon as the Windows icon API hands it over, read as pixel buffers.
struct IconBitmapPixels {
    int width = 0;
    int height = 0;
    // The colour bitmap as 32-bit pixels, blue-green-red-alpha bytes, rows of
    // `width` pixels; absent for a monochrome icon.
    std::optional<std::span<const std::uint8_t>> colour;
    // The AND mask, one value per pixel, non-zero where the mask bit is set.
    std::span<const std::uint8_t> mask;
};

// Turns an icon's bitmaps into RGBA rows: a monochrome icon is refused; when
// no pixel has any alpha, alpha comes from the mask (255 where the mask is 0,
// else 0); blue and red are swapped.
Result<RgbaImage> icon_bitmap_to_rgba(const IconBitmapPixels& icon);

}  // namespace orvane
