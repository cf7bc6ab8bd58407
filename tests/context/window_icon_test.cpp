#include <gtest/gtest.h>

#include <vector>

#include "context/window_icon.hpp"

namespace orvane {
namespace {

TEST(DefaultWindowIconSize, ZeroOrLessBecomes32) {
    const std::pair<int, int> cases[] = {{0, 32}, {-1, 32}, {-48, 32}, {1, 1}, {16, 16}, {32, 32}, {48, 48}};
    for (auto [reported, expected] : cases) EXPECT_EQ(default_window_icon_size(reported), expected) << reported;
}

// A 2-by-1 icon: pixel 0 is blue-ish, pixel 1 red-ish, in BGRA order.
TEST(IconBitmapToRgba, SwapsBlueAndRedAndKeepsAlpha) {
    const std::vector<std::uint8_t> bgra = {0x10, 0x20, 0x30, 0x80, 0xA0, 0xB0, 0xC0, 0xFF};
    const std::vector<std::uint8_t> mask = {1, 1};  // ignored: the bitmap has alpha
    auto image = icon_bitmap_to_rgba({2, 1, bgra, mask});
    ASSERT_TRUE(image) << image.error().message;
    EXPECT_EQ(image->width, 2u);
    EXPECT_EQ(image->height, 1u);
    EXPECT_EQ(image->pixels, (std::vector<std::uint8_t>{0x30, 0x20, 0x10, 0x80, 0xC0, 0xB0, 0xA0, 0xFF}));
}

TEST(IconBitmapToRgba, OneNonZeroAlphaKeepsTheBitmapsAlphaEverywhere) {
    const std::vector<std::uint8_t> bgra = {1, 2, 3, 0, 4, 5, 6, 1};
    const std::vector<std::uint8_t> mask = {0, 0};
    auto image = icon_bitmap_to_rgba({2, 1, bgra, mask});
    ASSERT_TRUE(image);
    EXPECT_EQ(image->pixels[3], 0);
    EXPECT_EQ(image->pixels[7], 1);
}

TEST(IconBitmapToRgba, AllZeroAlphaIsTakenFromTheMask) {
    // 2-by-2, rows top to bottom; the mask hides the top-right and bottom-left pixels.
    const std::vector<std::uint8_t> bgra = {
        0x01, 0x02, 0x03, 0, 0x04, 0x05, 0x06, 0,  //
        0x07, 0x08, 0x09, 0, 0x0A, 0x0B, 0x0C, 0,
    };
    const std::vector<std::uint8_t> mask = {0, 1, 1, 0};
    auto image = icon_bitmap_to_rgba({2, 2, bgra, mask});
    ASSERT_TRUE(image);
    EXPECT_EQ(image->pixels, (std::vector<std::uint8_t>{
                                 0x03, 0x02, 0x01, 255, 0x06, 0x05, 0x04, 0,  //
                                 0x09, 0x08, 0x07, 0, 0x0C, 0x0B, 0x0A, 255,
                             }));
}

TEST(IconBitmapToRgba, RefusesWhatItCannotConvert) {
    const std::vector<std::uint8_t> bgra4 = std::vector<std::uint8_t>(16, 0);  // 2x2, no alpha
    const std::vector<std::uint8_t> mask4(4, 0);
    struct Case {
        const char* name;
        IconBitmapPixels icon;
    };
    const Case cases[] = {
        {"monochrome (no colour bitmap)", {2, 2, std::nullopt, mask4}},
        {"zero width", {0, 2, bgra4, mask4}},
        {"negative height", {2, -2, bgra4, mask4}},
        {"colour bitmap too short", {3, 2, bgra4, mask4}},
        {"mask needed but missing", {2, 2, bgra4, {}}},
    };
    for (const Case& c : cases) EXPECT_FALSE(icon_bitmap_to_rgba(c.icon).has_value()) << c.name;
}

}  // namespace
}  // namespace orvane
