/*
 * Checks that default_window_icon_size turns zero and negative sizes into 32 and passes positive
 * sizes through, 1 included.
 */
#include <gtest/gtest.h>

#include <utility>

#include "context/window_icon.hpp"

namespace orvane {
namespace {

TEST(DefaultWindowIconSize, ZeroOrLessBecomes32) {
    const std::pair<int, int> cases[] = {{0, 32}, {-1, 32}, {-48, 32}, {1, 1}, {16, 16}, {32, 32}, {48, 48}};
    for (auto [reported, expected] : cases) EXPECT_EQ(default_window_icon_size(reported), expected) << reported;
}

}  // namespace
}  // namespace orvane
