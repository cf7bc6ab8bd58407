#include "context/window_icon.hpp"

#include <algorithm>

namespace orvane {

int default_window_icon_size(int system_icon_size) noexcept {
    return system_icon_size <= 0 ? 32 : system_icon_size;
}

Result<RgbaImage> icon_bitmap_to_rgba(const IconBitmapPixels& icon) {
    if (!icon.colour) return fail("monochrome icon");
    if (icon.width <= 0 || icon.height <= 0) return fail("invalid icon size");
    const std::size_t pixel_count = static_cast<std::size_t>(icon.width) * static_cast<std::size_t>(icon.height);
    const std::span<const std::uint8_t> bgra = *icon.colour;
    if (bgra.size() != pixel_count * 4) return fail("icon colour bitmap does not match its size");

    RgbaImage image;
    image.width = static_cast<std::uint32_t>(icon.width);
    image.height = static_cast<std::uint32_t>(icon.height);
    image.pixels.assign(bgra.begin(), bgra.end());

    bool has_alpha = false;
    for (std::size_t i = 0; i < pixel_count && !has_alpha; ++i) has_alpha = image.pixels[i * 4 + 3] != 0;
    if (!has_alpha) {
        // Old-style icons keep transparency in the mask only.
        if (icon.mask.size() != pixel_count) return fail("icon mask does not match its size");
        for (std::size_t i = 0; i < pixel_count; ++i) image.pixels[i * 4 + 3] = icon.mask[i] == 0 ? 255 : 0;
    }
    for (std::size_t i = 0; i < pixel_count; ++i) std::swap(image.pixels[i * 4], image.pixels[i * 4 + 2]);
    return image;
}

}  // namespace orvane
